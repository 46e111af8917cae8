// SPDX-License-Identifier: MIT
#include "format/zq1.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/simd_internal.h"
#include "format/zq1_runs.h"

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

using namespace runs;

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

// Calls onRun(start, length, unchanged) for every run, in frame order.
template <Coding kind, class OnRun>
void forEachRun(std::span<const std::uint8_t> frame, std::span<const std::uint8_t> previous,
                OnRun onRun) {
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

// The plain paths: 8 indices a word.
CodingSizes plainSizes(std::span<const std::uint8_t> frame,
                       std::span<const std::uint8_t> previous) {
    return {estimate<Coding::rle>(frame, previous), estimate<Coding::delta1>(frame, previous),
            estimate<Coding::delta2>(frame, previous)};
}

template <Coding kind>
std::int32_t plainCode(std::span<const std::uint8_t> frame, std::span<const std::uint8_t> previous,
                       std::span<std::uint8_t> out) {
    RunWriter<kind> onRun{frame, out};
    forEachRun<kind>(frame, previous, [&](std::size_t start, std::size_t length, bool unchanged) {
        onRun(start, length, unchanged);
    });
    return static_cast<std::int32_t>(onRun.writer.position);
}

constexpr FramePaths kPlainFramePaths = {plainSizes, plainCode<Coding::rle>,
                                         plainCode<Coding::delta1>, plainCode<Coding::delta2>};

// The path for `entry` that the switch allows, where the scanned frame is
// long enough for the vector paths.
template <class Fn>
Fn framePath(Fn FramePaths::*entry, std::size_t scanned, std::size_t frame) {
    if (scanned < frame) return kPlainFramePaths.*entry;
    static constexpr FramePaths kNoSse2 = {};
    return pickPath(entry, kPlainFramePaths, kNoSse2, kAvx2FramePaths);
}

template <Coding kind, class Fn>
std::int32_t code(Fn FramePaths::*entry, PreviousFrame& previous,
                  std::span<const std::uint8_t> frame, std::span<std::uint8_t> out) {
    // The run-length coding ignores the previous frame: any long enough
    // buffer serves, and the frame itself always is one.
    const std::span<const std::uint8_t> scanned = kind == Coding::rle ? frame : previous.bytes();
    const std::int32_t written =
        framePath(entry, scanned.size(), frame.size())(frame, scanned, out);
    setPreviousFrame(previous, frame);
    return written;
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
    return code<Coding::rle>(&FramePaths::rle, previous, frame, out);
}

std::int32_t delta1Size(const PreviousFrame& previous, std::span<const std::uint8_t> frame) {
    return estimate<Coding::delta1>(frame, previous.bytes());
}
std::int32_t codeDelta1(PreviousFrame& previous, std::span<const std::uint8_t> frame,
                        std::span<std::uint8_t> out) {
    return code<Coding::delta1>(&FramePaths::delta1, previous, frame, out);
}

std::int32_t delta2Size(const PreviousFrame& previous, std::span<const std::uint8_t> frame) {
    return estimate<Coding::delta2>(frame, previous.bytes());
}
std::int32_t codeDelta2(PreviousFrame& previous, std::span<const std::uint8_t> frame,
                        std::span<std::uint8_t> out) {
    return code<Coding::delta2>(&FramePaths::delta2, previous, frame, out);
}

CodingSizes codingSizes(const PreviousFrame& previous, std::span<const std::uint8_t> frame) {
    const std::span<const std::uint8_t> scanned = previous.bytes();
    return framePath(&FramePaths::sizes, scanned.size(), frame.size())(frame, scanned);
}

}  // namespace bmp2zqi
