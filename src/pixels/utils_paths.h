// SPDX-License-Identifier: MIT
// The pixel steps' loops that the plain paths (utils.cpp) and the vector
// paths (utils_sse2.cpp, utils_avx2.cpp) share, and the table through which
// the vector paths are chosen. Not installed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "pixels/utils.h"

namespace bmp2zqi::pixel_paths {

// The pixel loops are written for the vectoriser. On x86-64 each also has
// an AVX2 copy built from the same inline loop (utils_avx2.cpp) and chosen
// at run time through pickPath, not by GCC's target_clones: their resolvers
// run libgcc's processor check at start-up, whose CPUID instructions cost
// about 0.1 ms of a 1 ms run in a virtual machine.
#define PIXEL_LOOP __attribute__((always_inline)) inline

constexpr std::uint8_t plainIndex(std::uint8_t grey) {
    return static_cast<std::uint8_t>(3 - (grey >> 6));
}

PIXEL_LOOP void greyRow(const std::uint8_t* __restrict src, std::uint8_t* __restrict dst,
                        std::size_t width) {
    for (std::size_t x = 0; x < width; ++x) {
        const auto sum = static_cast<std::uint16_t>(src[3 * x] + src[3 * x + 1] + src[3 * x + 2]);
        dst[x] = static_cast<std::uint8_t>(divideBy3(sum));
    }
}

// Thresholds repeat every 8 pixels; a 32-byte block of them lets the loop
// compare whole vectors against a fixed pattern.
constexpr std::size_t kBlock = 32;

// For each row counter, the thresholds of kBlock + 7 pixels from column
// counter 0 on: the pattern of a row whose first pixel has column counter c
// starts at entry c. Built at compile time, so no row pays for it.
constexpr auto kThresholdRows = [] {
    std::array<std::array<std::uint8_t, kBlock + 7>, 8> rows{};
    for (std::size_t r = 0; r < 8; ++r)
        for (std::size_t i = 0; i < kBlock + 7; ++i) rows[r][i] = ditherMatrix[i % 8][r];
    return rows;
}();

// A pixel keeps its plain index below its threshold and is lightest above.
constexpr std::uint8_t orderedIndex(std::uint8_t grey, std::uint8_t threshold) {
    return (grey >> 2) < threshold ? plainIndex(grey) : 0;
}

PIXEL_LOOP void orderedLoop(std::uint8_t* __restrict p, std::size_t width,
                            const std::uint8_t* __restrict pattern) {
    std::size_t x = 0;
    for (; x + kBlock <= width; x += kBlock) {
        for (std::size_t i = 0; i < kBlock; ++i) p[x + i] = orderedIndex(p[x + i], pattern[i]);
    }
    for (; x < width; ++x) p[x] = orderedIndex(p[x], pattern[x % kBlock]);
}

// The diffusion below sums a level's grey from these steps.
static_assert(levelTable[3] == 0 && levelTable[2] == 85 && levelTable[1] == 85 + 86 &&
              levelTable[0] == 85 + 86 + 84);

// Error diffusion carries a chain from pixel to pixel within a row, but rows
// are independent: running `Rows` of them side by side keeps the processor
// busy while each chain waits on its previous step. Diffuses from column
// `from` on, starting from the errors given, and leaves them as they end.
template <std::size_t Rows>
inline void diffuseRows(std::uint8_t* p, std::size_t width, std::size_t from, std::int32_t* error) {
    for (std::size_t x = from; x < width; ++x) {
        for (std::size_t r = 0; r < Rows; ++r) {
            std::uint8_t* pixel = p + r * width + x;
            const std::int32_t value = *pixel + error[r];
            // Nearest level, ties to the lighter one (213 is as far from 255
            // as from 171, 128 as far from 171 as from 85). The level's grey,
            // 255, 171, 85 or 0, is summed from the steps passed, so the
            // chain needs no table load.
            const std::int32_t above43 = value >= 43, above128 = value >= 128,
                               above213 = value >= 213;
            error[r] = value - (85 * above43 + 86 * above128 + 84 * above213);
            *pixel = static_cast<std::uint8_t>(3 - above43 - above128 - above213);
        }
    }
}

// The rows from `y` on that no band of the vector paths took: 8 side by
// side, then one at a time.
inline void diffuseRest(std::uint8_t* levels, std::size_t width, std::size_t y, std::size_t rows) {
    for (; y + 8 <= rows; y += 8) {
        std::int32_t error[8] = {};
        diffuseRows<8>(levels + y * width, width, 0, error);
    }
    for (; y < rows; ++y) {
        std::int32_t error[1] = {};
        diffuseRows<1>(levels + y * width, width, 0, error);
    }
}

PIXEL_LOOP void plainLoop(std::uint8_t* levels, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) levels[i] = plainIndex(levels[i]);
}

PIXEL_LOOP void packLoop(const std::uint8_t* __restrict l, std::uint8_t* __restrict packed,
                         std::size_t bytes) {
    for (std::size_t k = 0; k < bytes; ++k, l += 4) {
        packed[k] = static_cast<std::uint8_t>(l[0] << 6 | l[1] << 4 | l[2] << 2 | l[3]);
    }
}

// The grey values of a picture whose rows are `stride` bytes apart, taken
// in the order they lie in the pixel buffer, which streams it from memory
// front to back; the levels are written upright from the bottom. Row(src,
// dst, width, readable) converts one row; `readable` is how many bytes from
// `src` on may be read.
template <void (*Row)(const std::uint8_t*, std::uint8_t*, std::size_t, std::size_t)>
PIXEL_LOOP void greyRows(const std::uint8_t* pixels, std::size_t size, std::uint8_t* levels,
                         std::size_t width, std::size_t height, std::size_t stride) {
    for (std::size_t row = 0; row < height; ++row) {
        const std::uint8_t* src = pixels + stride * row;
        Row(src, levels + width * (height - 1 - row), width,
            static_cast<std::size_t>(pixels + size - src));
    }
}

PIXEL_LOOP void orderedRows(std::uint8_t* levels, std::size_t width, std::size_t rows) {
    std::size_t position = 0;
    for (std::size_t y = 0; y < rows; ++y, position += width) {
        // The column counter is the buffer position mod 8: it runs on from
        // the end of the previous row.
        orderedLoop(levels + position, width, kThresholdRows[y % 8].data() + position % 8);
    }
}

// Each step's paths. Every path does the whole of its step, so that the
// choice is made once a step.
struct PixelPaths {
    // Sizes as greyRows takes them, already checked against the buffers.
    void (*grey)(const std::uint8_t* pixels, std::size_t size, std::uint8_t* levels,
                 std::size_t width, std::size_t height, std::size_t stride);
    void (*ordered)(std::uint8_t* levels, std::size_t width, std::size_t rows);
    // Error diffusion of `rows` rows of `width` levels.
    void (*diffuse)(std::uint8_t* levels, std::size_t width, std::size_t rows);
    void (*plain)(std::uint8_t* levels, std::size_t size);
    void (*pack)(const std::uint8_t* levels, std::uint8_t* packed, std::size_t bytes);
};

// The vector files' paths; an entry is null where the file has no such path
// or the build has none.
extern const PixelPaths kSse2PixelPaths;
extern const PixelPaths kAvx2PixelPaths;

}  // namespace bmp2zqi::pixel_paths
