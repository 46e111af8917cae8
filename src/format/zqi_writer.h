// SPDX-License-Identifier: MIT
// Writing .zqi files: the fill byte, the choice among the four codings by
// their exact sizes, running the chosen coder, and the 20-byte header. The
// converter and the library's front door both write through it, so that the
// same frame always gives the same file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"
#include "format/zq1.h"

namespace bmp2zqi {

// Most frequent byte value; the lowest value wins a tie, an empty buffer gives 0.
std::uint8_t mostCommonByte(std::span<const std::uint8_t> buffer);

// The smallest coding of `frame` against `previous`, without coding it: RAW
// wins ties, then the earlier coding.
struct Choice {
    Method method = kRaw;
    std::int32_t size = 0;
};
Choice chooseMethod(const PreviousFrame& previous, std::span<const std::uint8_t> frame);

// Runs the coder of `method` into `out`, which holds exactly the coded size
// (the Choice's size). An error of kind kBroken if the coder writes any other
// count: an estimate and its coder disagree, and `out` would hold bytes that
// nobody wrote. Like every coder, leaves `frame` as the previous frame.
Error codeFrame(PreviousFrame& previous, Method method, std::span<const std::uint8_t> frame,
                std::span<std::uint8_t> out);

// The 20-byte file header, built byte by byte: 16-bit fields are big-endian
// and hold the low 16 bits of their value. The layout is drawn in zq1.h.
struct Myzqiheader {
    char magic[4];
    std::uint8_t width[2];
    std::uint8_t height[2];
    char dataTag[4];
    std::uint8_t method[2];
    std::uint8_t fill;
    std::uint8_t pad;
    std::uint8_t reserved[2];
    std::uint8_t size[2];
};
static_assert(sizeof(Myzqiheader) == kHeaderBytes);
static_assert(offsetof(Myzqiheader, magic) == kMagicOffset &&
              sizeof(Myzqiheader::magic) == kMagicTag.size());
static_assert(offsetof(Myzqiheader, width) == kWidthOffset);
static_assert(offsetof(Myzqiheader, height) == kHeightOffset);
static_assert(offsetof(Myzqiheader, dataTag) == kDataTagOffset &&
              sizeof(Myzqiheader::dataTag) == kDataTag.size());
static_assert(offsetof(Myzqiheader, method) == kMethodOffset);
static_assert(offsetof(Myzqiheader, fill) == kFillOffset);
static_assert(offsetof(Myzqiheader, pad) == kPadOffset);
static_assert(offsetof(Myzqiheader, reserved) == kReservedOffset);
static_assert(offsetof(Myzqiheader, size) == kSizeOffset &&
              kSizeOffset + sizeof(Myzqiheader::size) == kHeaderBytes);

Myzqiheader buildHeader(std::int32_t width, std::int32_t height, Method method, std::uint8_t fill,
                        std::int32_t size);

// The bytes of a whole .zqi file: the header record, then the payload.
std::vector<std::uint8_t> zqiFile(const Myzqiheader& header, std::span<const std::uint8_t> payload);

// A picture's packed frame as a whole .zqi file in the coding `method`, chosen
// or not, against the fake previous frame of its fill byte; nothing if its
// coder disagrees with its estimate.
std::vector<std::uint8_t> zqiFileIn(Method method, std::span<const std::uint8_t> frame,
                                    std::int32_t width, std::int32_t height);

}  // namespace bmp2zqi
