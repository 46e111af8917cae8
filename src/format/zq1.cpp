// SPDX-License-Identifier: MIT
#include "format/zq1.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/simd_internal.h"

// The library's own copy of the device decoder, kept out of its symbols so
// that a program may compile zqi.h itself as well.
#define ZQI_STATIC
#define ZQI_IMPLEMENTATION
#include "zqi.h"

namespace bmp2zqi {
namespace {

// The device decoder reads what the C++ side writes: both name the same
// layout, limits and longest entries.
static_assert(kHeaderBytes == ZQI_HEADER_SIZE && kMaxPixels == ZQI_MAX_PIXELS);
static_assert(kLongestRun == ZQI_LONGEST_RUN && kLongestDelta1Skip == ZQI_LONGEST_DELTA1_SKIP &&
              kLongestDelta2Skip == ZQI_LONGEST_DELTA2_SKIP);
static_assert(kRaw == int{ZQI_RAW} && kRle == int{ZQI_RLE} && kDelta1 == int{ZQI_DELTA1} &&
              kDelta2 == int{ZQI_DELTA2});

constexpr std::int32_t kMaxRun = kLongestRun;  // RLE runs, Delta 1 runs and skips, Delta 2 literals
constexpr std::int32_t kMaxSkip2 = kLongestDelta2Skip;
static_assert(kLongestDelta1Skip == kMaxRun);

// The scans work on 8 frame bytes at a time. A word holds them with the
// first byte in the lowest bits on any host; a mask marks byte j by bit 8j+7.
constexpr std::uint64_t kHighBits = 0x8080808080808080u;
constexpr std::uint64_t kLowBits = 0x7F7F7F7F7F7F7F7Fu;

std::uint64_t loadWord(const std::uint8_t* bytes, std::size_t count) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes, count);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    return word;
}

// High bit of every byte of `word` that is not zero.
constexpr std::uint64_t nonZeroBytes(std::uint64_t word) {
    return (((word & kLowBits) + kLowBits) | word) & kHighBits;
}

// Number of bytes marked in a mask of high bits. A multiply adds them up in
// the top byte; unlike std::popcount it needs no instruction beyond baseline
// x86-64.
constexpr int markedBytes(std::uint64_t mask) {
    return static_cast<int>(((mask >> 7) * 0x0101010101010101u) >> 56);
}

// High bits of the first `count` (1 to 8) bytes.
constexpr std::uint64_t firstBytes(std::size_t count) {
    return count >= 8 ? kHighBits : kHighBits & ((std::uint64_t{1} << (8 * count)) - 1);
}

enum class Coding { rle, delta1, delta2 };

// A run is a stretch of indices with one key. Runs are "unchanged" (type 1:
// the frame equals the previous frame there) or not (type 0). Entries per
// run type: their cost in bytes and the longest run one entry covers.
template <Coding kind>
struct RunRules;
template <>
struct RunRules<Coding::rle> {
    static constexpr std::int32_t cost[2] = {2, 2};
    static constexpr std::int32_t limit[2] = {kMaxRun, kMaxRun};
};
template <>
struct RunRules<Coding::delta1> {
    static constexpr std::int32_t cost[2] = {2, 1};
    static constexpr std::int32_t limit[2] = {kMaxRun, kMaxRun};
};
template <>
struct RunRules<Coding::delta2> {
    // A literal entry also carries its bytes: one more byte per changed index.
    static constexpr std::int32_t cost[2] = {1, 1};
    static constexpr std::int32_t limit[2] = {kMaxRun, kMaxSkip2};
};

// Finds, word by word, where runs start and which indices are unchanged.
// Indices past the end of the previous frame count as changed.
template <Coding kind>
struct RunFinder {
    std::span<const std::uint8_t> frame;
    std::span<const std::uint8_t> previous;

    struct Word {
        std::uint64_t starts;
        std::uint64_t unchanged;
        std::uint64_t valid;
    };

    // Whole words that both frames hold take the fast path.
    const std::size_t fastEnd =
        (kind == Coding::rle ? frame.size() : std::min(frame.size(), previous.size())) &
        ~std::size_t{7};

    Word at(std::size_t offset) {
        if (offset < fastEnd) {
            const std::uint64_t word = loadWord(frame.data() + offset, 8);
            const std::uint64_t unchanged =
                kind == Coding::rle
                    ? 0
                    : ~nonZeroBytes(word ^ loadWord(previous.data() + offset, 8)) & kHighBits;
            return classify(offset, word, unchanged, kHighBits);
        }
        const std::size_t count = std::min<std::size_t>(8, frame.size() - offset);
        const std::uint64_t word = loadWord(frame.data() + offset, count);
        std::uint64_t unchanged = 0;
        if (kind != Coding::rle && previous.size() > offset) {
            const std::size_t comparable = std::min(count, previous.size() - offset);
            const std::uint64_t old = loadWord(previous.data() + offset, comparable);
            unchanged = ~nonZeroBytes(word ^ old) & firstBytes(comparable);
        }
        return classify(offset, word, unchanged, firstBytes(count));
    }

    std::uint64_t byteBefore = 0;       // the frame byte before the current word
    std::uint64_t unchangedBefore = 0;  // bit 7: the index before the word was unchanged

    Word classify(std::size_t offset, std::uint64_t word, std::uint64_t unchanged,
                  std::uint64_t valid) {
        const std::uint64_t equalsBefore = ~nonZeroBytes(word ^ (word << 8 | byteBefore));
        const std::uint64_t unchangedShifted = unchanged << 8 | unchangedBefore;
        std::uint64_t same;
        if constexpr (kind == Coding::rle) {
            same = equalsBefore;
        } else if constexpr (kind == Coding::delta1) {
            // Keys match when both indices are unchanged, or both changed to
            // one value: a byte equal to the previous frame breaks a change run.
            same = (unchanged & unchangedShifted) | (~unchanged & ~unchangedShifted & equalsBefore);
        } else {
            same = ~(unchanged ^ unchangedShifted);
        }
        std::uint64_t starts = ~same & valid;
        if (offset == 0) starts |= 0x80;  // the first index always starts a run
        byteBefore = word >> 56;
        unchangedBefore = (unchanged >> 56) & 0x80;
        return {starts, unchanged, valid};
    }
};

template <Coding kind>
std::int64_t extraEntries(std::size_t length, int type) {
    using Rules = RunRules<kind>;
    return static_cast<std::int64_t>((length - 1) / static_cast<std::size_t>(Rules::limit[type])) *
           Rules::cost[type];
}

// The estimate counts run starts per word and adds the entries that split
// runs longer than an entry may cover.
template <Coding kind>
std::int32_t estimate(std::span<const std::uint8_t> frame, std::span<const std::uint8_t> previous) {
    using Rules = RunRules<kind>;
    RunFinder<kind> finder{frame, previous};
    std::int64_t size = 0;
    std::size_t runStart = 0;
    int runType = 0;
    for (std::size_t offset = 0; offset < frame.size(); offset += 8) {
        const auto word = finder.at(offset);
        if (kind == Coding::delta2) size += markedBytes(~word.unchanged & word.valid);
        if (word.starts == 0) continue;
        const std::size_t first =
            offset + static_cast<std::size_t>(std::countr_zero(word.starts) / 8);
        if (first > 0) size += extraEntries<kind>(first - runStart, runType);
        size += Rules::cost[1] * markedBytes(word.starts & word.unchanged) +
                Rules::cost[0] * markedBytes(word.starts & ~word.unchanged);
        const int lastBit = 63 - std::countl_zero(word.starts);
        runStart = offset + static_cast<std::size_t>(lastBit / 8);
        runType = static_cast<int>(word.unchanged >> lastBit & 1);
    }
    if (!frame.empty()) size += extraEntries<kind>(frame.size() - runStart, runType);
    return static_cast<std::int32_t>(size);
}

#if BMP2ZQI_AVX2
// Where runs start in one block of 32 indices, for all three codings at
// once; bit j of a mask stands for index offset + j.
struct BlockMasks {
    std::uint32_t rleStarts;
    std::uint32_t delta1Starts;
    std::uint32_t delta2Starts;
    std::uint32_t unchanged;
    std::uint32_t changed;
};

// `before` points at the frame byte of index offset - 1 (33 bytes are read),
// `previous` at the previous frame's byte of index offset. `carry` holds
// whether index offset - 1 was unchanged and is left for the next block.
AVX2_TARGET ALWAYS_INLINE inline BlockMasks blockMasks(const std::uint8_t* before,
                                                       const std::uint8_t* previous,
                                                       std::uint32_t& carry, std::uint32_t valid) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(before + 1));
    const __m256i shifted = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(before));
    const __m256i old = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(previous));
    const auto unchanged =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, old))) & valid;
    const auto equalsBefore =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, shifted)));
    const std::uint32_t unchangedBefore = unchanged << 1 | carry;
    carry = unchanged >> 31;
    const std::uint32_t kindChanges = unchanged ^ unchangedBefore;
    // Delta 1 keys differ where one index is unchanged and the other not, or
    // where both are changed to different values.
    return {~equalsBefore & valid, (kindChanges | (~unchanged & ~equalsBefore)) & valid,
            kindChanges & valid, unchanged, ~unchanged & valid};
}

// Hands the block at `offset`, which may be partial, to the sink through a
// copy with the byte before it, so that no load leaves the buffers.
template <class Sink>
AVX2_TARGET ALWAYS_INLINE inline void scanCopiedBlock(std::span<const std::uint8_t> frame,
                                                      std::span<const std::uint8_t> previous,
                                                      std::size_t offset, std::uint32_t& carry,
                                                      Sink& sink) {
    const std::size_t count = std::min<std::size_t>(32, frame.size() - offset);
    std::uint8_t bytes[33] = {}, old[32] = {};
    // Before the first index stands a byte unlike it: with the carry that
    // scanBlocks sets, it starts a run in every coding.
    bytes[0] = offset == 0 ? static_cast<std::uint8_t>(frame[0] ^ 1) : frame[offset - 1];
    std::memcpy(bytes + 1, frame.data() + offset, count);
    std::memcpy(old, previous.data() + offset, count);
    const std::uint32_t valid = count == 32 ? ~0u : (1u << count) - 1;
    sink.block(offset, blockMasks(bytes, old, carry, valid));
}

// Calls sink.block(offset, masks) for every block of 32 indices; the last
// may be partial. The previous frame must be at least as long as the frame.
template <class Sink>
AVX2_TARGET ALWAYS_INLINE inline void scanBlocks(std::span<const std::uint8_t> frame,
                                                 std::span<const std::uint8_t> previous,
                                                 Sink& sink) {
    const std::size_t n = frame.size();
    if (n == 0) return;
    // Index 0 is taken as changed after an unchanged index or the reverse.
    std::uint32_t carry = frame[0] == previous[0] ? 0 : 1;
    scanCopiedBlock(frame, previous, 0, carry, sink);
    std::size_t offset = 32;
    for (; offset + 32 <= n; offset += 32) {
        sink.block(offset,
                   blockMasks(frame.data() + offset - 1, previous.data() + offset, carry, ~0u));
    }
    if (offset < n) scanCopiedBlock(frame, previous, offset, carry, sink);
}

// Sizes of the three codings: entries counted at run starts (changed bytes
// add one each in Delta 2), plus the entries that split runs longer than an
// entry covers, found from the gap between one block's last start and a
// later block's first.
struct SizeSink {
    std::span<const std::uint8_t> frame;
    std::span<const std::uint8_t> previous;
    std::int64_t rle = 0, delta1 = 0, delta2 = 0;
    std::size_t rleRun = 0, delta1Run = 0, delta2Run = 0;  // where the open runs start

    AVX2_TARGET ALWAYS_INLINE void block(std::size_t offset, const BlockMasks& masks) {
        rle += 2 * std::popcount(masks.rleStarts);
        delta1 +=
            std::popcount(masks.delta1Starts) + std::popcount(masks.delta1Starts & masks.changed);
        delta2 += std::popcount(masks.delta2Starts) + std::popcount(masks.changed);
        track<Coding::rle>(offset, masks.rleStarts, rleRun, rle);
        track<Coding::delta1>(offset, masks.delta1Starts, delta1Run, delta1);
        track<Coding::delta2>(offset, masks.delta2Starts, delta2Run, delta2);
    }

    template <Coding kind>
    AVX2_TARGET void track(std::size_t offset, std::uint32_t starts, std::size_t& run,
                           std::int64_t& size) {
        if (starts == 0) return;
        const std::size_t first = offset + static_cast<std::size_t>(std::countr_zero(starts));
        if (first - run > kMaxRun) size += splits<kind>(run, first);
        run = offset + static_cast<std::size_t>(31 - std::countl_zero(starts));
    }

    template <Coding kind>
    std::int64_t splits(std::size_t start, std::size_t end) const {
        const int type = kind != Coding::rle && frame[start] == previous[start] ? 1 : 0;
        return extraEntries<kind>(end - start, type);
    }

    CodingSizes finish() {
        const std::size_t n = frame.size();
        if (n > 0) {
            rle += splits<Coding::rle>(rleRun, n);
            delta1 += splits<Coding::delta1>(delta1Run, n);
            delta2 += splits<Coding::delta2>(delta2Run, n);
        }
        return {static_cast<std::int32_t>(rle), static_cast<std::int32_t>(delta1),
                static_cast<std::int32_t>(delta2)};
    }
};

AVX2_TARGET CodingSizes sizesInBlocks(std::span<const std::uint8_t> frame,
                                      std::span<const std::uint8_t> previous) {
    SizeSink sink{frame, previous};
    scanBlocks(frame, previous, sink);
    return sink.finish();
}

// Hands every run of one coding to onRun, in frame order.
template <Coding kind, class OnRun>
struct RunSink {
    std::size_t length;
    OnRun& onRun;
    std::size_t runStart = 0;
    bool runUnchanged = false;

    AVX2_TARGET void block(std::size_t offset, const BlockMasks& masks) {
        std::uint32_t starts = kind == Coding::rle      ? masks.rleStarts
                               : kind == Coding::delta1 ? masks.delta1Starts
                                                        : masks.delta2Starts;
        for (; starts != 0; starts &= starts - 1) {
            const int bit = std::countr_zero(starts);
            const std::size_t start = offset + static_cast<std::size_t>(bit);
            if (start > 0) onRun(runStart, start - runStart, runUnchanged);
            runStart = start;
            runUnchanged = kind != Coding::rle && (masks.unchanged >> bit & 1) != 0;
        }
    }
};

template <Coding kind, class OnRun>
AVX2_TARGET __attribute__((flatten)) void forEachRunInBlocks(std::span<const std::uint8_t> frame,
                                                             std::span<const std::uint8_t> previous,
                                                             OnRun& onRun) {
    RunSink<kind, OnRun> sink{frame.size(), onRun};
    scanBlocks(frame, previous, sink);
    if (!frame.empty()) onRun(sink.runStart, frame.size() - sink.runStart, sink.runUnchanged);
}
#endif

// Calls onRun(start, length, unchanged) for every run, in frame order.
template <Coding kind, class OnRun>
void forEachRun(std::span<const std::uint8_t> frame, std::span<const std::uint8_t> previous,
                OnRun onRun) {
#if BMP2ZQI_AVX2
    // The run-length coding ignores the previous frame: any long enough
    // buffer serves, and the frame itself always is one.
    const std::span<const std::uint8_t> scanned = kind == Coding::rle ? frame : previous;
    if (vectorPathsInUse() && scanned.size() >= frame.size()) {
        forEachRunInBlocks<kind>(frame, scanned, onRun);
        return;
    }
#endif
    RunFinder<kind> finder{frame, previous};
    std::size_t runStart = 0;
    bool runUnchanged = false;
    for (std::size_t offset = 0; offset < frame.size(); offset += 8) {
        const auto word = finder.at(offset);
        for (std::uint64_t starts = word.starts; starts != 0; starts &= starts - 1) {
            const int bit = std::countr_zero(starts);
            const std::size_t start = offset + static_cast<std::size_t>(bit / 8);
            if (start > 0) onRun(runStart, start - runStart, runUnchanged);
            runStart = start;
            runUnchanged = (word.unchanged >> bit & 1) != 0;
        }
    }
    if (!frame.empty()) onRun(runStart, frame.size() - runStart, runUnchanged);
}

// Calls emit(offset, count) for a run of `length` split into entries of at
// most `limit`; a run that reaches the limit is closed even if it goes on.
template <class Emit>
void inChunks(std::size_t length, std::int32_t limit, Emit emit) {
    const auto max = static_cast<std::size_t>(limit);
    std::size_t offset = 0;
    for (; length - offset > max; offset += max) emit(offset, limit);
    emit(offset, static_cast<std::int32_t>(length - offset));
}

// Writes entries while they fit; once one does not, nothing more is written,
// so the output is always a whole prefix of the coding.
struct Writer {
    std::span<std::uint8_t> out;
    std::size_t position = 0;
    bool full = false;

    bool fits(std::size_t bytes) {
        full = full || out.size() - position < bytes;
        return !full;
    }
    void pair(std::int32_t count, std::uint8_t value) {
        if (!fits(2)) return;
        out[position] = static_cast<std::uint8_t>(count);
        out[position + 1] = value;
        position += 2;
    }
    void skip(std::int32_t count) {
        if (!fits(1)) return;
        out[position++] = static_cast<std::uint8_t>(256 - count);
    }
    void literal(const std::uint8_t* bytes, std::int32_t count) {
        if (!fits(static_cast<std::size_t>(count) + 1)) return;
        out[position] = static_cast<std::uint8_t>(count);
        std::memcpy(out.data() + position + 1, bytes, static_cast<std::size_t>(count));
        position += static_cast<std::size_t>(count) + 1;
    }
};

#if BMP2ZQI_AVX2
// A run of RLE or Delta 1 written entry by entry through a Writer: for runs
// longer than one entry covers and near the end of the buffer.
template <Coding kind>
Writer writeRunCarefully(Writer writer, const std::uint8_t* frame, std::size_t start,
                         std::size_t length, bool unchanged) {
    inChunks(length, kMaxRun, [&](std::size_t, std::int32_t count) {
        if (unchanged) {
            writer.skip(count);
        } else {
            writer.pair(count, frame[start]);
        }
    });
    return writer;
}

// RLE and Delta 1 entries hold a count and at most one value. While a whole
// block's entries surely fit, each run that one entry covers is written
// from local state, without branching on its kind: a skip writes a spare
// byte that the next entry covers. The last run takes the careful path.
template <Coding kind>
struct PairSink {
    const std::uint8_t* frame;
    std::span<std::uint8_t> out;
    std::size_t position = 0;
    bool full = false;
    std::size_t runStart = 0;
    bool runUnchanged = false;

    void careful(std::size_t length) {
        const Writer writer = writeRunCarefully<kind>(Writer{out, position, full}, frame, runStart,
                                                      length, runUnchanged);
        position = writer.position;
        full = writer.full;
    }

    AVX2_TARGET ALWAYS_INLINE void block(std::size_t offset, const BlockMasks& masks) {
        std::uint32_t starts = kind == Coding::rle ? masks.rleStarts : masks.delta1Starts;
        const std::uint32_t unchanged = kind == Coding::rle ? 0 : masks.unchanged;
        // Each start writes one pair at most, but the run still open from the
        // blocks before can need a pair for every kMaxRun bytes of it.
        const std::size_t longestRun = offset + 32 - runStart;
        if (!full && out.size() - position >=
                         2 * 32 + 2 * (longestRun / static_cast<std::size_t>(kMaxRun) + 1)) {
            std::uint8_t* to = out.data();
            std::size_t at = position, from = runStart;
            std::uint32_t skip = runUnchanged;  // 1 for a skip run, else 0
            for (; starts != 0; starts &= starts - 1) {
                const auto bit = static_cast<std::uint32_t>(std::countr_zero(starts));
                const std::size_t start = offset + bit;
                const std::size_t length = start - from;
                if (length - 1 < kMaxRun) {
                    // A skip's count is the length negated: (length ^ m) - m.
                    const std::uint32_t m = 0u - skip;
                    to[at] =
                        static_cast<std::uint8_t>((static_cast<std::uint32_t>(length) ^ m) - m);
                    to[at + 1] = frame[from];
                    at += 2 - skip;
                } else if (start > 0) {
                    position = at;
                    runStart = from;
                    runUnchanged = skip != 0;
                    careful(length);
                    at = position;
                }
                from = start;
                skip = unchanged >> bit & 1;
            }
            position = at;
            runStart = from;
            runUnchanged = skip != 0;
            return;
        }
        for (; starts != 0; starts &= starts - 1) {
            const int bit = std::countr_zero(starts);
            const std::size_t start = offset + static_cast<std::size_t>(bit);
            if (start > 0) careful(start - runStart);
            runStart = start;
            runUnchanged = (unchanged >> bit & 1) != 0;
        }
    }
};

template <Coding kind>
AVX2_TARGET std::int32_t codePairsInBlocks(std::span<const std::uint8_t> frame,
                                           std::span<const std::uint8_t> previous,
                                           std::span<std::uint8_t> out) {
    PairSink<kind> sink{frame.data(), out};
    scanBlocks(frame, previous, sink);
    if (!frame.empty()) sink.careful(frame.size() - sink.runStart);
    return static_cast<std::int32_t>(sink.position);
}
#endif

template <Coding kind>
std::int32_t code(PreviousFrame& previous, std::span<const std::uint8_t> frame,
                  std::span<std::uint8_t> out) {
#if BMP2ZQI_AVX2
    if constexpr (kind != Coding::delta2) {
        const std::span<const std::uint8_t> scanned =
            kind == Coding::rle ? frame : previous.bytes();
        if (vectorPathsInUse() && scanned.size() >= frame.size()) {
            const std::int32_t written = codePairsInBlocks<kind>(frame, scanned, out);
            setPreviousFrame(previous, frame);
            return written;
        }
    }
#endif
    Writer writer{out};
    forEachRun<kind>(
        frame, previous.bytes(), [&](std::size_t start, std::size_t length, bool unchanged) {
            if constexpr (kind != Coding::delta2) {
                // Most runs need one entry: write it without branching on its
                // kind. A skip writes a spare byte that the next entry covers,
                // so the last run takes the careful path.
                if (length <= kMaxRun && start + length < frame.size() &&
                    out.size() - writer.position >= 2 && !writer.full) {
                    const auto count = static_cast<std::uint8_t>(length);
                    out[writer.position] = unchanged ? static_cast<std::uint8_t>(-count) : count;
                    out[writer.position + 1] = frame[start];
                    writer.position += unchanged ? 1 : 2;
                    return;
                }
            }
            const int type = unchanged ? 1 : 0;
            inChunks(length, RunRules<kind>::limit[type],
                     [&](std::size_t offset, std::int32_t count) {
                         if (unchanged) {
                             writer.skip(count);
                         } else if constexpr (kind == Coding::delta2) {
                             writer.literal(frame.data() + start + offset, count);
                         } else {
                             writer.pair(count, frame[start]);
                         }
                     });
        });
    setPreviousFrame(previous, frame);
    return static_cast<std::int32_t>(writer.position);
}

}  // namespace

void setPreviousFrame(PreviousFrame& previous, std::span<const std::uint8_t> frame) {
    // assign() reuses the storage when it is large enough.
    previous.bytes_.assign(frame.begin(), frame.end());
}

std::int32_t codeRaw(PreviousFrame& previous, std::span<const std::uint8_t> frame,
                     std::span<std::uint8_t> out) {
    const std::size_t n = std::min(frame.size(), out.size());
    std::copy_n(frame.begin(), n, out.begin());
    setPreviousFrame(previous, frame);
    return static_cast<std::int32_t>(n);
}

std::int32_t rleSize(const PreviousFrame& previous, std::span<const std::uint8_t> frame) {
    return estimate<Coding::rle>(frame, previous.bytes());
}
std::int32_t codeRle(PreviousFrame& previous, std::span<const std::uint8_t> frame,
                     std::span<std::uint8_t> out) {
    return code<Coding::rle>(previous, frame, out);
}

std::int32_t delta1Size(const PreviousFrame& previous, std::span<const std::uint8_t> frame) {
    return estimate<Coding::delta1>(frame, previous.bytes());
}
std::int32_t codeDelta1(PreviousFrame& previous, std::span<const std::uint8_t> frame,
                        std::span<std::uint8_t> out) {
    return code<Coding::delta1>(previous, frame, out);
}

std::int32_t delta2Size(const PreviousFrame& previous, std::span<const std::uint8_t> frame) {
    return estimate<Coding::delta2>(frame, previous.bytes());
}
std::int32_t codeDelta2(PreviousFrame& previous, std::span<const std::uint8_t> frame,
                        std::span<std::uint8_t> out) {
    return code<Coding::delta2>(previous, frame, out);
}

CodingSizes codingSizes(const PreviousFrame& previous, std::span<const std::uint8_t> frame) {
#if BMP2ZQI_AVX2
    if (vectorPathsInUse() && previous.bytes().size() >= frame.size()) {
        return sizesInBlocks(frame, previous.bytes());
    }
#endif
    return {rleSize(previous, frame), delta1Size(previous, frame), delta2Size(previous, frame)};
}

namespace {

std::string faultAt(int code, std::size_t offset) {
    return "offset " + std::to_string(offset) + ": " + zqi_error_text(code);
}

}  // namespace

std::string decodePayload(std::int32_t method, std::span<const std::uint8_t> payload,
                          std::span<const std::uint8_t> previous, std::span<std::uint8_t> frame,
                          std::size_t offsetBase) {
    // Skipped bytes keep what the frame holds: the previous frame, with 0
    // where it is shorter.
    const std::size_t kept = std::min(previous.size(), frame.size());
    std::copy_n(previous.begin(), kept, frame.begin());
    std::fill(frame.begin() + static_cast<std::ptrdiff_t>(kept), frame.end(), 0);
    std::size_t at = 0;
    const int code =
        zqi_decode_payload(method, payload.data(), payload.size(), frame.data(), frame.size(), &at);
    return code == ZQI_OK ? std::string() : faultAt(code, offsetBase + at);
}

bool readZqi(std::span<const std::uint8_t> file, ZqiImage& image, std::string& error) {
    zqi_info info;
    std::size_t at = 0;
    int code = zqi_decode(file.data(), file.size(), &info, nullptr, 0, &at);
    std::vector<std::uint8_t> frame;
    if (code == ZQI_OK) {
        frame.resize(info.frame_size);
        // A null frame asks for the header alone: an empty frame still has
        // its payload checked.
        std::uint8_t none = 0;
        code = zqi_decode(file.data(), file.size(), &info, frame.empty() ? &none : frame.data(),
                          frame.size(), &at);
    }
    if (code != ZQI_OK) {
        error = faultAt(code, at);
        return false;
    }
    image =
        ZqiImage{static_cast<std::uint16_t>(info.width), static_cast<std::uint16_t>(info.height),
                 info.method, info.fill, std::move(frame)};
    return true;
}

}  // namespace bmp2zqi
