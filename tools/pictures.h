// SPDX-License-Identifier: MIT
// Generated test pictures and a BMP writer with knobs for the header variants
// that the converter must cope with. Used by the tests, the benchmarks and the
// program that makes the bundled sample picture.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace bmp2zqi::pictures {

// Pixel bytes as a BMP stores them: blue, green, red; bottom row first; rows
// of exactly 3 x width bytes (makeBmp adds the row filler).
using Pixels = std::vector<std::uint8_t>;

// Gradients, shapes and a smooth noisy photo-like area.
Pixels photo(std::int32_t width, std::int32_t height, std::uint32_t seed = 1);
Pixels flat(std::int32_t width, std::int32_t height, std::uint8_t grey);
Pixels noise(std::int32_t width, std::int32_t height, std::uint32_t seed = 1);
// Each pixel in the grey of its level index (0 lightest .. 3 darkest), from
// `levels` given top row first: plain quantisation gives those levels back.
Pixels levelGreys(std::int32_t width, std::int32_t height, const std::vector<int>& levels);

struct BmpOptions {
    std::uint32_t infoHeaderBytes = 40;    // 108 and 124 are the common longer ones
    std::optional<std::uint32_t> offBits;  // default: right after the headers
    std::int16_t bitCount = 24;
    std::uint32_t compression = 0;
    std::uint8_t gapByte = 0xA5;  // fills the bytes between headers and pixels
    std::uint8_t fillerByte = 0;  // pads each row to a multiple of 4 bytes
};

std::vector<std::uint8_t> makeBmp(std::int32_t width, std::int32_t height,
                                  std::span<const std::uint8_t> pixels,
                                  const BmpOptions& options = {});

}  // namespace bmp2zqi::pictures
