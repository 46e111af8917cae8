// SPDX-License-Identifier: MIT
// PNG files of grey and palette pictures: zqi's 2-bit level PNG, the 8-bit
// preview and decode's PNG, and the indexed PNG of a colour result.
//
// libpng writes the chunks; the pixels are written unfiltered (filter type 0
// on every row) and deflated twice, by libdeflate and by zlib coding
// literals only (Z_HUFFMAN_ONLY), the smaller stream kept. A dithered
// picture's pattern is close to noise: filters other than none make it
// larger on every photo measured, and LZ77 matches find little, so which of
// the two wins depends on the picture (bench/README.md has the figures).
// No pHYs chunk unless the panel's dots per inch are known: a wrong density
// (libvips's 1000 pixels a metre is 25.4 dpi) makes programs print the
// picture yards wide.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"

namespace bmp2zqi {

struct EncodedFile {
    std::vector<std::uint8_t> bytes;
    Error error;
};

struct PngPicture {
    // One sample a byte, width x height, top row first: a grey, or an index
    // into `palette`.
    std::span<const std::uint8_t> samples;
    std::int32_t width = 0;
    std::int32_t height = 0;
    int depth = 8;  // bits a sample in the file: 1, 2, 4 or 8
    // Colour type 3 (indexed) with these colours as its PLTE; greyscale
    // (colour type 0) when empty.
    std::span<const std::array<std::uint8_t, 3>> palette;
    // The panel's dots per inch, written as pHYs in pixels a metre; 0 for
    // no pHYs.
    double dpi = 0;
};

// The samples must fit `depth` bits (or index the palette).
EncodedFile writePng(const PngPicture& picture);

// pHYs's pixels a metre for `dpi` dots per inch (an inch is 0.0254 m),
// rounded to the nearest whole pixel.
std::uint32_t pixelsPerMetre(double dpi);

// A grey PNG of `grey` (width x height bytes, top row first) at 8 bits.
EncodedFile greyPng(std::span<const std::uint8_t> grey, std::int32_t width, std::int32_t height,
                    double dpi = 0);

// A PNG of bit depth 2, colour type 0 (greyscale), of `levels` (one level
// index a pixel, 0 white to 3 black, top row first): level L is stored as
// 3 - L, which readers show as 255, 170, 85 and 0.
EncodedFile levelPng(std::span<const std::uint8_t> levels, std::int32_t width, std::int32_t height,
                     double dpi = 0);

}  // namespace bmp2zqi
