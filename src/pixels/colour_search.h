// SPDX-License-Identifier: MIT
// Direct binary search in colour: a result in a palette's inks improved pixel
// by pixel, each change taken only when it lowers the error the eye sees by
// S-CIELAB's model (src/pixels/scielab.h): the error of each pixel in the
// opponent channels of Poirson and Wandell (luminance, red-green,
// blue-yellow), each channel blurred by its own filter, the squares summed
// with each channel weighed by the CIELAB change it makes at the picture's
// mean colour. As the grey search (src/pixels/search.h) it keeps the error
// filtered twice, so that a trial costs a few multiplications, and tries at
// each pixel every other ink (a toggle) and an exchange of inks with each of
// its eight neighbours (a swap).
#pragma once

#include <cstdint>
#include <span>

#include "pixels/palette.h"
#include "pixels/quality.h"

namespace bmp2zqi {

inline constexpr std::int32_t kColourSearchPasses = 6;

// `rgb` is the source (sRGB bytes, red, green, blue of each pixel), `inks`
// the palette's colours, `indices` the start (an index into `inks` a pixel)
// and then the result. The result is never further from the source than the
// start by S-CIELAB at `viewing`: the measure takes, of the start, the
// search's result and their mix block by block (each block of 8 x 8 pixels
// from whichever of the two it finds nearer there), the nearest. Returns the
// passes made.
std::int32_t colourSearch(std::span<const std::uint8_t> rgb, std::int32_t width,
                          std::int32_t height, std::span<const Rgb> inks,
                          std::span<std::uint8_t> indices,
                          std::int32_t passes = kColourSearchPasses, const Viewing& viewing = {});

}  // namespace bmp2zqi
