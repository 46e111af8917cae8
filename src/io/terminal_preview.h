// SPDX-License-Identifier: MIT
// A picture of grey values drawn as text for a terminal: each character cell
// shows two pixels, one above the other, with the upper-half block character
// in the top pixel's grey over the bottom pixel's grey. Terminals without
// 24-bit colour get the nearest of the 256-colour palette's greys; plain text
// uses a ramp of characters from light to dark.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace bmp2zqi {

enum class Palette : std::uint8_t { kTrueColour, k256Colours, kAscii };

// The palette a terminal announces through COLORTERM and TERM.
Palette choosePalette(std::string_view colorterm, std::string_view term);

// Draws `grey` (width x height values, top row first) within `columns` x
// `lines` character cells, shrunk by averaging where it does not fit and never
// enlarged. Every line ends with a line feed; colours are reset at its end.
std::string renderPreview(std::span<const std::uint8_t> grey, std::int32_t width,
                          std::int32_t height, std::int32_t columns, std::int32_t lines,
                          Palette palette);

}  // namespace bmp2zqi
