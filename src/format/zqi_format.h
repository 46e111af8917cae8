// SPDX-License-Identifier: MIT
// The .zqi format's facts, each told once for C++: the header's fields and
// tags, the codings' numbers and names, the limits and the level greys. The
// C decoder for devices (zqi.h) stands alone and names the numbers it needs
// itself; the library's copy of it is compiled against these, so that the
// two cannot differ. The format itself is described in docs/FORMAT.md.
//
//   offset  0  "zqim"              8  "zqd1"       14  fill byte
//           4  width  (16 bits)   12  method       15  0
//           6  height (16 bits)       (16 bits)    16  0 0
//                                                  18  payload size (16 bits)
//
// 16-bit fields are big-endian and hold the low 16 bits of their value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace bmp2zqi {

// The four codings, as the header stores them.
enum Method : std::int32_t { kRaw = 0, kRle = 1, kDelta1 = 2, kDelta2 = 3 };

// Their names, as the converter's size line and zqi info give them.
inline constexpr std::array<std::string_view, 4> kMethodNames = {"RAW", "RLE", "Delta 1",
                                                                 "Delta 2"};

inline constexpr std::string_view kMagicTag = "zqim";
inline constexpr std::string_view kDataTag = "zqd1";
inline constexpr std::size_t kMagicOffset = 0;
inline constexpr std::size_t kWidthOffset = 4;
inline constexpr std::size_t kHeightOffset = 6;
inline constexpr std::size_t kDataTagOffset = 8;
inline constexpr std::size_t kMethodOffset = 12;
inline constexpr std::size_t kFillOffset = 14;
inline constexpr std::size_t kPadOffset = 15;
inline constexpr std::size_t kReservedOffset = 16;
inline constexpr std::size_t kSizeOffset = 18;
inline constexpr std::size_t kHeaderBytes = 20;

// Pixels a picture may have: the payload's 16-bit size must hold a RAW frame.
inline constexpr std::int64_t kMaxPixels = 76800;
// Each side is stored in 16 bits.
inline constexpr std::int32_t kMaxSide = 65535;
// The largest file a header can describe: the header and a payload of 65535
// bytes. Anything longer is refused unread.
inline constexpr std::size_t kMaxZqiBytes = kHeaderBytes + 65535;

// The longest entry of each kind in the run codings.
inline constexpr std::int32_t kLongestRun = 126;  // RLE and Delta 1 runs, Delta 2 literals
inline constexpr std::int32_t kLongestDelta1Skip = 126;
inline constexpr std::int32_t kLongestDelta2Skip = 127;

// The grey of each level, 0 (white) to 3 (black): what the designed methods
// quantise to and what a decoder draws.
inline constexpr std::array<std::uint8_t, 4> kLevelGreys = {255, 171, 85, 0};

}  // namespace bmp2zqi
