// SPDX-License-Identifier: MIT
// The library's front door for programs that embed the converter: a picture
// in memory becomes the bytes of a .zqi file, and a .zqi file becomes its
// packed frame and one level per pixel. Nothing here prints, opens a file or
// leaves state behind (the previous-frame store is used and reset inside).
//
// For the same pixels, the designed methods give exactly the bytes that the
// converter writes for its matching option.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "format/zqi_format.h"

namespace bmp2zqi {

// Bytes per pixel of each layout.
enum class PixelFormat : std::uint8_t { kGrey = 1, kRgb = 3, kRgba = 4 };

// A picture held by the caller: top row first, `stride` bytes from one row to
// the next (0 means rows follow each other without gaps).
struct Picture {
    std::span<const std::uint8_t> pixels;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::size_t stride = 0;
    PixelFormat format = PixelFormat::kRgb;
};

// The designed methods (ordered, diffuse, none) work on the unweighted mean
// of red, green and blue, exactly as the converter does; the others work on
// luminance and take the options below.
enum class DitherMethod : std::uint8_t {
    kOrdered,
    kDiffuse,
    kNone,
    kFloydSteinberg,
    kAtkinson,
    kBayer,
    kBlueNoise,
};

struct DitherName {
    DitherMethod method;
    std::string_view name;
};
// The names users type for each method, in the order help texts list them.
inline constexpr DitherName kDitherNames[] = {
    {DitherMethod::kOrdered, "ordered"},
    {DitherMethod::kDiffuse, "diffuse"},
    {DitherMethod::kNone, "none"},
    {DitherMethod::kFloydSteinberg, "floyd-steinberg"},
    {DitherMethod::kAtkinson, "atkinson"},
    {DitherMethod::kBayer, "bayer"},
    {DitherMethod::kBlueNoise, "blue-noise"},
};
std::string_view ditherName(DitherMethod method);
// True for the methods that give the converter's bytes.
bool isDesigned(DitherMethod method);
// True for the methods that pass error on, and so take a strength.
bool diffusesError(DitherMethod method);

// The coding's name as the converter's size line gives it: "RAW", "RLE",
// "Delta 1" or "Delta 2".
std::string_view methodName(Method method);

struct EncodeOptions {
    // Floyd-Steinberg keeps the tone and draws no streaks; the designed
    // methods are there by name for the converter's bytes.
    DitherMethod dither = DitherMethod::kFloydSteinberg;
    std::uint8_t background = 255;  // grey that transparent pixels are laid over
    // For the methods that are not designed ones (the designed ones refuse
    // anything but these defaults):
    // the greys that the panel shows for levels 0 to 3, all different;
    std::array<std::uint8_t, 4> levels = kLevelGreys;
    // dither in linear light rather than in sRGB-encoded values;
    bool linear = false;
    // the percentage of each pixel's error passed on (error diffusion only).
    std::int32_t strength = 100;
};

struct Encoded {
    std::vector<std::uint8_t> file;  // header and payload, as written to disk
    Method method = kRaw;
    std::uint8_t fill = 0;
    std::int32_t payloadSize = 0;
    Error error;
};

Encoded encode(const Picture& picture, const EncodeOptions& options = {});

struct Decoded {
    std::int32_t width = 0;
    std::int32_t height = 0;
    Method method = kRaw;
    std::uint8_t fill = 0;
    std::int32_t payloadSize = 0;
    std::vector<std::uint8_t> frame;            // the packed frame, (width x height) / 4 bytes
    std::vector<std::uint8_t> levels;           // one level index per pixel, top row first; the
                                                // pixels the frame cannot hold are level 0
    std::array<std::int64_t, 4> levelCounts{};  // over the pixels the frame holds
    Error error;
};

Decoded decode(std::span<const std::uint8_t> file);

// Why a .zqi file of 0 pixels (0 x 0, or a side of 0) becomes no picture:
// no common reader takes a PNG or BMP without pixels.
inline constexpr const char* kNoPixels = "the picture has no pixels";

// An uncompressed 24-bit BMP (14-byte file header, 40-byte info header,
// bottom-up rows padded to 4 bytes), each pixel at its level's grey. Pixels
// beyond the packed frame (the last (width x height) mod 4) are level 0.
std::vector<std::uint8_t> zqiToBmp(std::int32_t width, std::int32_t height,
                                   std::span<const std::uint8_t> frame);

// The picture's grey values as the designed methods see them: the unweighted
// mean of red, green and blue (after laying alpha over `background`), top
// row first, width x height bytes. The picture must be valid for encode.
std::vector<std::uint8_t> greyValues(const Picture& picture, std::uint8_t background = 255);

// An uncompressed 24-bit BMP of the picture (alpha laid over `background`)
// that the converter reads back to the same grey values.
std::vector<std::uint8_t> bmp24(const Picture& picture, std::uint8_t background = 255);

}  // namespace bmp2zqi
