// SPDX-License-Identifier: MIT
// The default method, `adaptive`: error diffusion for pictures that mix
// photos with text, as a dashboard does. Each pixel is first sorted by its
// 5 x 5 neighbourhood:
//
// - text-like: a strong step (at least kTextContrast sRGB greys between the
//   window's darkest and lightest pixel) beside a flat background (at least
//   a fifth of the window within a grey of one of the two). The window is
//   then two-toned: each of the two greys takes its nearest level (if both
//   would take the same level, the one farther from it takes the next level
//   on its side, so that the text never vanishes into its card), and the
//   pixel takes the level of the grey it is nearer to in sRGB values, where a
//   letter's anti-aliased edge lies halfway. Such pixels take no error and
//   pass none on: letters keep sharp edges and a clean margin, and no dots
//   crawl around them.
// - flat and within a grey of light of a level: that level, exactly, with no
//   error taken or passed on, so that a tint on a level shows no lone dots.
// - anything else: Floyd-Steinberg's error diffusion (7/16, 3/16, 5/16,
//   1/16, rows alternating direction), whose error reaches only the
//   neighbours that are dithered too, so that it never crosses into text.
//
// Flat greys and photos are dithered as floydSteinberg dithers them in the
// same terms (linear light by default), to within the error's rounding.
// Integer arithmetic throughout: the same bytes on every machine.
#pragma once

#include <cstdint>
#include <span>

#include "pixels/dither.h"

namespace bmp2zqi {

// The contrast, in sRGB greys, that makes a window text-like.
inline constexpr std::int32_t kTextContrast = 48;

// `linear` says in which terms `tone` and `palette` are (toneValue's).
void adaptive(std::span<const std::int16_t> tone, std::span<std::uint8_t> levels,
              std::int32_t width, std::int32_t height, const ToneLevels& palette, bool linear);

}  // namespace bmp2zqi
