// SPDX-License-Identifier: MIT
// zqi2bmp: decodes a .zqi file back into a 24-bit grey BMP, so that a user
// can see what the converter made of a picture.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "zq1.h"

namespace bmp2zqi {

// The largest file a .zqi header can describe: the header and a payload of
// 65535 bytes (the 16-bit size field). Anything longer is refused unread.
inline constexpr std::size_t kMaxZqiBytes = kHeaderBytes + 65535;

// Why a .zqi file of 0 pixels (0 x 0, or a side of 0) becomes no picture:
// no common reader takes a PNG or BMP without pixels.
inline constexpr const char* kNoPixels = "the picture has no pixels";

// An uncompressed 24-bit BMP (14-byte file header, 40-byte info header,
// bottom-up rows padded to 4 bytes), each pixel at its level's grey. Pixels
// beyond the packed frame (the last (width x height) mod 4) are level 0.
std::vector<std::uint8_t> zqiToBmp(const ZqiImage& image);

// The whole program for an argument list whose first entry is its name.
// Returns the exit status: 0 success, 1 bad input or failed write, 2 usage.
int runZqi2bmp(std::span<const std::string> args, std::FILE* in, std::FILE* out, std::FILE* err);

}  // namespace bmp2zqi
