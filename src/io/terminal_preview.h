// SPDX-License-Identifier: MIT
// A picture of grey values (or colours) drawn as text for a terminal: each character cell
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

enum class TerminalColours : std::uint8_t { kTrueColour, k256Colours, kAscii };

// The colours a terminal announces through COLORTERM and TERM.
TerminalColours terminalColours(std::string_view colorterm, std::string_view term);

// Draws `grey` (width x height values, top row first) within `columns` x
// `lines` character cells, shrunk by averaging where it does not fit and never
// enlarged. Every line ends with a line feed; colours are reset at its end.
std::string renderPreview(std::span<const std::uint8_t> grey, std::int32_t width,
                          std::int32_t height, std::int32_t columns, std::int32_t lines,
                          TerminalColours palette);
// The same for a colour picture: red, green, blue a pixel (a colour
// palette's inks); terminals without 24-bit colour get the nearest of the
// 256-colour palette's cube.
std::string renderColourPreview(std::span<const std::uint8_t> rgb, std::int32_t width,
                                std::int32_t height, std::int32_t columns, std::int32_t lines,
                                TerminalColours palette);

}  // namespace bmp2zqi
