// SPDX-License-Identifier: MIT
// The frames colour panels' drivers take, made from one ink index a pixel
// (an index into a palette's inks, top row first) and the palette's codes
// and layout. docs/OUTPUTS.md describes each byte for byte, with the
// drivers' documentation it follows.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pixels/palette.h"

namespace bmp2zqi {

// kNibbles: ((width + 1) / 2) x height bytes, two pixels a byte, the left
// one in the high nibble, each the ink's code; a row of odd width ends in
// white's code.
// kCrumbs (and kLevels): ((width + 3) / 4) x height bytes, four pixels a
// byte from the top bits down; a row ends in white's code.
// kPlanes: two planes of ((width + 7) / 8) x height bytes, the leftmost
// pixel in the top bit, first the black plane (bit 0 where the ink is
// black), then the colour plane (bit 0 where it is the colour); every other
// bit, the padding included, is 1.
std::vector<std::uint8_t> inkFrame(std::span<const std::uint8_t> indices, std::int32_t width,
                                   std::int32_t height, const Palette& palette);

// Why a .zqi cannot hold a result in `palette`: empty when it can (its inks
// are the level table's greys), else one line saying why.
std::string zqiRefusal(const Palette& palette);

}  // namespace bmp2zqi
