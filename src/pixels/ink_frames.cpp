// SPDX-License-Identifier: MIT
#include "pixels/ink_frames.h"

#include <algorithm>

#include "format/zqi_format.h"

namespace bmp2zqi {
namespace {

// The code of the palette's white (or lightest) ink, for the padding.
std::uint8_t paddingCode(const Palette& palette) {
    const auto lightest =
        std::max_element(palette.inks.begin(), palette.inks.end(), [](const Ink& a, const Ink& b) {
            return a.nominal.r + a.nominal.g + a.nominal.b <
                   b.nominal.r + b.nominal.g + b.nominal.b;
        });
    return lightest == palette.inks.end() ? 0 : lightest->code;
}

// `bits` bits a pixel, 8 / bits pixels a byte from the top bits down, rows
// padded with `padding`.
std::vector<std::uint8_t> packed(std::span<const std::uint8_t> codes, std::int32_t width,
                                 std::int32_t height, unsigned bits, std::uint8_t padding) {
    const unsigned perByte = 8 / bits;
    const auto w = static_cast<std::size_t>(width);
    const std::size_t rowBytes = (w + perByte - 1) / perByte;
    std::vector<std::uint8_t> out(rowBytes * static_cast<std::size_t>(height), 0);
    for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y) {
        for (std::size_t x = 0; x < rowBytes * perByte; ++x) {
            const std::uint8_t code = x < w ? codes[y * w + x] : padding;
            const unsigned shift = 8 - bits * static_cast<unsigned>(x % perByte + 1);
            out[y * rowBytes + x / perByte] |= static_cast<std::uint8_t>(code << shift);
        }
    }
    return out;
}

}  // namespace

std::vector<std::uint8_t> inkFrame(std::span<const std::uint8_t> indices, std::int32_t width,
                                   std::int32_t height, const Palette& palette) {
    std::vector<std::uint8_t> codes(indices.size());
    for (std::size_t i = 0; i < indices.size(); ++i) codes[i] = palette.inks[indices[i]].code;
    const std::uint8_t padding = paddingCode(palette);
    switch (palette.layout) {
        case InkLayout::kNibbles:
            return packed(codes, width, height, 4, padding);
        case InkLayout::kCrumbs:
        case InkLayout::kLevels:
            return packed(codes, width, height, 2, padding);
        case InkLayout::kPlanes: {
            // Code 1 is black, 2 the colour, 0 white: each plane is the
            // 1-bit frame of "not this ink".
            std::vector<std::uint8_t> black(codes.size()), colour(codes.size());
            for (std::size_t i = 0; i < codes.size(); ++i) {
                black[i] = codes[i] == 1 ? 0 : 1;
                colour[i] = codes[i] == 2 ? 0 : 1;
            }
            std::vector<std::uint8_t> out = packed(black, width, height, 1, 1);
            const std::vector<std::uint8_t> second = packed(colour, width, height, 1, 1);
            out.insert(out.end(), second.begin(), second.end());
            return out;
        }
    }
    return {};
}

std::string zqiRefusal(const Palette& palette) {
    bool levels = palette.layout == InkLayout::kLevels;
    for (const Ink& ink : palette.inks)
        levels =
            levels && ink.code < 4 &&
            ink.nominal == Rgb{kLevelGreys[ink.code], kLevelGreys[ink.code], kLevelGreys[ink.code]};
    if (levels) return {};
    std::string why = "a .zqi holds the four greys of its level table; palette '";
    why.append(palette.name).append(palette.grey() ? "' has other greys" : "' has colours");
    why.append(": write png, raw or preview instead");
    return why;
}

}  // namespace bmp2zqi
