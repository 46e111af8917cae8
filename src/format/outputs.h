// SPDX-License-Identifier: MIT
// The layouts that panels and their libraries read, made from a picture's
// level indices (0 white to 3 black, one a pixel, top row first) or from the
// packed frame. Each is described byte for byte, with the documentation it
// follows, in docs/OUTPUTS.md. The PNG writer needs libvips and lives in
// io/picture_io.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bmp2zqi {

using OutputBytes = std::vector<std::uint8_t>;

// Two 1-bit planes of ((width + 7) / 8) x height bytes each, MSB the leftmost
// pixel, padding bits white: first the plane whose bit is 1 for white and
// light grey, then the one whose bit is 1 for white and dark grey.
OutputBytes epaperPlanes(std::span<const std::uint8_t> levels, std::int32_t width,
                         std::int32_t height);

// 4 bits a pixel, ((width + 1) / 2) x height bytes: the even column in the
// low nibble; 15 white, 10, 5, 0 black; a padding nibble is white.
OutputBytes epdiyPixels(std::span<const std::uint8_t> levels, std::int32_t width,
                        std::int32_t height);

// The stride of an LVGL I2 image: whole bytes for each row.
std::uint32_t lvglStride(std::int32_t width);
// The palette (4 x blue, green, red, alpha) and the I2 rows, index = level.
OutputBytes lvglData(std::span<const std::uint8_t> levels, std::int32_t width, std::int32_t height,
                     const std::array<std::uint8_t, 4>& greys);
// An LVGL v9 image file: the 12-byte header, then lvglData.
OutputBytes lvglBinary(std::span<const std::uint8_t> levels, std::int32_t width,
                       std::int32_t height, const std::array<std::uint8_t, 4>& greys);
// The same as C source defining `const lv_image_dsc_t name`.
std::string lvglSource(std::span<const std::uint8_t> levels, std::int32_t width,
                       std::int32_t height, const std::array<std::uint8_t, 4>& greys,
                       std::string_view name);

// A C header holding `bytes` as `static const uint8_t name[]`, with
// NAME_WIDTH, NAME_HEIGHT and NAME_BYTES; `what` says what the bytes are.
std::string cArrayHeader(std::span<const std::uint8_t> bytes, std::int32_t width,
                         std::int32_t height, std::string_view name, std::string_view what);

// What the two C headers say they hold: a .zqi file of `coding` (its name,
// "RLE" say), and the packed frame.
std::string zqiFileWhat(std::string_view coding);
inline constexpr std::string_view kPackedFrameWhat =
    "the packed frame: 2 bits a pixel, level 0 white to 3 black, leftmost pixel in the top bits";

// Why `name` cannot name generated C (the array or descriptor, and its
// macros in capitals), or empty if it can: it must be a C identifier that is
// no keyword of C or C++, nothing C reserves (a leading _, a __, an ending
// _t, <stdint.h>'s limits) and none of the names of the headers that the
// output includes or is used with (LVGL's lv_, zqi.h's zqi).
std::string cNameProblem(std::string_view name);
// A C name made from a file's name without its folder and extension: runs of
// other characters than letters and digits become one '_' (none at either
// end), and a name with a problem gets "image_" in front or "_image" behind.
std::string cIdentifierFor(std::string_view stem);

}  // namespace bmp2zqi
