// SPDX-License-Identifier: MIT
// The one BMP layout the programs write: uncompressed, 24 bits a pixel, a
// 14-byte file header and a 40-byte info header. Kept apart from the front
// door so that zqi2bmp links nothing it does not use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bmp2zqi {

// Both headers filled and every pixel black. Rows run bottom-up, each padded
// to bmpRowBytes(width): pixel (x, y), top row first, is blue, green, red at
// kBmpPixelOffset + (height - 1 - y) * bmpRowBytes(width) + 3 * x.
inline constexpr std::size_t kBmpPixelOffset = 54;
std::size_t bmpRowBytes(std::size_t width);
std::vector<std::uint8_t> blankBmp24(std::size_t width, std::size_t height);

}  // namespace bmp2zqi
