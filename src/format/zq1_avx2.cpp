// SPDX-License-Identifier: MIT
// The frame coders' AVX2 paths: 32 indices a block, compared at once. The
// plain twins are in zq1.cpp; simd.h's switch chooses between them.
#include <algorithm>
#include <bit>
#include <cstring>

#include "base/simd_internal.h"
#include "format/zq1_runs.h"

namespace bmp2zqi::runs {

#if BMP2ZQI_AVX2
namespace {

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

AVX2_TARGET CodingSizes sizesAvx2(std::span<const std::uint8_t> frame,
                                  std::span<const std::uint8_t> previous) {
    countVectorPathCall();
    return sizesInBlocks(frame, previous);
}

template <Coding kind>
AVX2_TARGET std::int32_t codeAvx2(std::span<const std::uint8_t> frame,
                                  std::span<const std::uint8_t> previous,
                                  std::span<std::uint8_t> out) {
    countVectorPathCall();
    if constexpr (kind == Coding::delta2) {
        RunWriter<kind> onRun{frame, out};
        forEachRunInBlocks<kind>(frame, previous, onRun);
        return static_cast<std::int32_t>(onRun.writer.position);
    } else {
        return codePairsInBlocks<kind>(frame, previous, out);
    }
}

}  // namespace

const FramePaths kAvx2FramePaths = {sizesAvx2, codeAvx2<Coding::rle>, codeAvx2<Coding::delta1>,
                                    codeAvx2<Coding::delta2>};
#else
const FramePaths kAvx2FramePaths = {};
#endif

}  // namespace bmp2zqi::runs
