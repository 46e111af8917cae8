// SPDX-License-Identifier: MIT
// Pixel conversion: 24-bit BMP pixels to grey values, grey values to four
// levels, and four levels to a byte.
//
// Buffers are owned by the caller and passed first (input before output),
// then the picture's width and height. The dithering functions rewrite the
// level buffer in place, turning grey values (0 black .. 255 white) into level
// indices (0 lightest .. 3 darkest).
//
// Level buffer: width x height bytes, top row first, each row left to right.
// Packed frame: (width x height) / 4 bytes; byte k holds level bytes 4k..4k+3
// with the first of them in the two most significant bits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "format/zqi_format.h"

namespace bmp2zqi {

// floor(sum / 3) for sums 0..765 as a 16-bit multiply-high, so that pixel
// loops work on 16-bit lanes without a division: the grey of a pixel is
// divideBy3(red + green + blue).
constexpr std::uint16_t divideBy3(std::uint16_t sum) {
    return static_cast<std::uint16_t>((std::uint32_t{sum} * 21846u) >> 16);
}

constexpr bool divideBy3IsExact() {
    for (std::uint16_t sum = 0; sum <= 765; ++sum)
        if (divideBy3(sum) != sum / 3) return false;
    return true;
}
static_assert(divideBy3IsExact());

// Grey value that each level index stands for.
inline constexpr std::array<std::uint8_t, 4> levelTable = kLevelGreys;

// 8x8 Bayer thresholds, indexed [column counter][row counter].
inline constexpr std::uint8_t ditherMatrix[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21},
};

// Writes one grey value per pixel (the unweighted mean of its three bytes,
// rounded down) into `levels`, turning the bottom-up BMP rows upright.
// `pixels` holds 3 x width bytes per row, bottom row first, each row `stride`
// bytes after the one before (0: rows contiguous, no filler). Writes nothing
// when either size is 0 or negative or the buffers are too short.
void convert24To8(std::span<const std::uint8_t> pixels, std::span<std::uint8_t> levels,
                  std::int32_t width, std::int32_t height, std::size_t stride = 0);

// Ordered dithering with `ditherMatrix`: each pixel keeps its plain index
// (as noDither gives it) where its grey value / 4 is below the threshold, and
// becomes index 0 otherwise. The column counter runs on across rows.
void orderedDither(std::span<std::uint8_t> levels, std::int32_t width, std::int32_t height);

// One-dimensional error diffusion: each pixel takes the nearest grey of
// `levelTable` (ties to the lighter level) and passes its whole error to the
// pixel on its right. The error starts at 0 on every row.
void diffuseDither(std::span<std::uint8_t> levels, std::int32_t width, std::int32_t height);

// Plain quantisation into four bands of 64 grey values. Rewrites every byte of
// the buffer, whatever the sizes say.
void noDither(std::span<std::uint8_t> levels, std::int32_t width, std::int32_t height);

// Packs the level buffer as one stream, four indices per byte, into the first
// (width x height) / 4 bytes of `packed`; the last (width x height) mod 4
// pixels are dropped. Writes nothing when either size is 0 or negative.
// `packed` may start where `levels` starts: the frame is then packed in place.
void packPixels(std::span<const std::uint8_t> levels, std::span<std::uint8_t> packed,
                std::int32_t width, std::int32_t height);

}  // namespace bmp2zqi
