// SPDX-License-Identifier: MIT
// The layouts that panels and their libraries read, made from a picture's
// level indices (0 white to 3 black, one a pixel, top row first) or from the
// packed frame. Each is described byte for byte, with the documentation it
// follows, in docs/OUTPUTS.md. The table of output formats below is the one
// place that names them: zqi's --format and -o, zqi serve's extensions and
// types, and the page's downloads are all made from it.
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

// The rows of a 2-bit greyscale PNG, sample 3 - level, each row whole bytes
// with its padding bits set (readers skip them). The chunks around them are
// the program's PNG library's: libvips in zqi, fast-png in the page.
OutputBytes pngRows(std::span<const std::uint8_t> levels, std::int32_t width, std::int32_t height);
// Each level as the panel's grey, a byte a pixel: the rows of an 8-bit grey PNG.
OutputBytes panelGreys(std::span<const std::uint8_t> levels,
                       const std::array<std::uint8_t, 4>& greys);

// ---- The table of output formats ----

enum class OutputFormat : std::uint8_t {
    kZqi,
    kPng,
    kC,
    kCFrame,
    kRaw,
    kPlanes,
    kLvgl,
    kLvglC,
    kEpdiy,
    kPreview
};

// What a writer makes its output from: a picture dithered to its levels.
struct OutputSource {
    std::span<const std::uint8_t> levels;  // one a pixel, 0 white to 3 black
    std::span<const std::uint8_t> frame;   // the levels packed four to a byte
    std::span<const std::uint8_t> zqi;     // the .zqi file, for a format that holds one
    std::string_view coding;               // the .zqi's coding ("RLE")
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::array<std::uint8_t, 4> greys{};  // the panel's grey of each level
    std::string_view name;                // the C name, for a format that takes one
};

// What a format is, beside its name.
struct OutputTraits {
    // Whether -o's extension and zqi serve's name this format (c-frame's .h
    // is c's, so it is chosen by name only).
    bool byExtension = false;
    bool holdsZqi = false;   // holds a .zqi, and so its pixel limit
    bool takesName = false;  // a C source that defines a name (--name)
    bool packed = false;     // holds the packed frame, which lacks a last partial byte's pixels
    // A PNG of grey samples of this many bits (2 or 8), 0 for none: the
    // writer gives the rows and the program adds the chunks.
    int pngDepth = 0;
};

struct OutputFormatInfo {
    OutputFormat format;
    std::string_view name;       // what --format takes, the console line and the page say
    std::string_view extension;  // of the output's default name
    std::string_view mime;       // zqi serve's Content-Type
    std::string_view label;      // what it is, for --help's readers and the page
    OutputBytes (*write)(const OutputSource& source);
    OutputTraits is;
};

// In the order --help, the man page and the page list them.
std::span<const OutputFormatInfo> outputFormats();
const OutputFormatInfo& formatInfo(OutputFormat format);
// The format of that name, or nullptr.
const OutputFormatInfo* formatNamed(std::string_view name);
// The format an output's extension (".png", any case) names, or nullptr.
const OutputFormatInfo* formatOfExtension(std::string_view extension);
// "zqi, png, c, ...": the names, for messages and help.
std::string formatNames();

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
