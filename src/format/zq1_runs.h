// SPDX-License-Identifier: MIT
// The pieces of the frame coders that the plain paths (zq1.cpp) and the
// AVX2 paths (zq1_avx2.cpp) share: the run rules of each coding, the entry
// writer and the table through which the vector paths are chosen. Not
// installed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "format/zq1.h"

namespace bmp2zqi::runs {

constexpr std::int32_t kMaxRun = kLongestRun;  // RLE runs, Delta 1 runs and skips, Delta 2 literals
constexpr std::int32_t kMaxSkip2 = kLongestDelta2Skip;
static_assert(kLongestDelta1Skip == kMaxRun);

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

template <Coding kind>
std::int64_t extraEntries(std::size_t length, int type) {
    using Rules = RunRules<kind>;
    return static_cast<std::int64_t>((length - 1) / static_cast<std::size_t>(Rules::limit[type])) *
           Rules::cost[type];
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

// Writes the entries of one run, as every coder does. Most runs need one
// entry: RLE and Delta 1 write it without branching on its kind. A skip
// writes a spare byte that the next entry covers, so the last run takes the
// careful path.
template <Coding kind>
struct RunWriter {
    std::span<const std::uint8_t> frame;
    std::span<std::uint8_t> out;
    Writer writer{out};

    void operator()(std::size_t start, std::size_t length, bool unchanged) {
        if constexpr (kind != Coding::delta2) {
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
        inChunks(length, RunRules<kind>::limit[type], [&](std::size_t offset, std::int32_t count) {
            if (unchanged) {
                writer.skip(count);
            } else if constexpr (kind == Coding::delta2) {
                writer.literal(frame.data() + start + offset, count);
            } else {
                writer.pair(count, frame[start]);
            }
        });
    }
};

// The coders' paths by the work they do. A path that scans the previous
// frame needs it at least as long as the frame (RLE takes the frame itself).
struct FramePaths {
    CodingSizes (*sizes)(std::span<const std::uint8_t> frame,
                         std::span<const std::uint8_t> previous);
    std::int32_t (*rle)(std::span<const std::uint8_t> frame, std::span<const std::uint8_t> previous,
                        std::span<std::uint8_t> out);
    std::int32_t (*delta1)(std::span<const std::uint8_t> frame,
                           std::span<const std::uint8_t> previous, std::span<std::uint8_t> out);
    std::int32_t (*delta2)(std::span<const std::uint8_t> frame,
                           std::span<const std::uint8_t> previous, std::span<std::uint8_t> out);
};

// zq1_avx2.cpp's paths; every entry is null where they are not built.
extern const FramePaths kAvx2FramePaths;

}  // namespace bmp2zqi::runs
