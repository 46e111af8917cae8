// SPDX-License-Identifier: MIT
// Direct binary search (Lieberman and Allebach, 1997) for four levels: a
// result is improved pixel by pixel, each change taken only when it lowers
// the error that the eye sees, as src/pixels/quality.h measures it (the
// squared difference after Näsänen's filter, borders mirrored, in linear
// light through the panel's greys).
//
// At each pixel in turn, row by row, the search tries every other level (a
// toggle) and an exchange of levels with each of the eight neighbours that
// holds another one (a swap), and keeps the trial that lowers the error most,
// if any does. It keeps the filtered error and its filtered copy, so that a
// trial costs a few multiplications: the change of error of adding d at m is
// 2 d c(m) + d^2 A(m, m), where c is the error filtered twice and A the
// filter's autocorrelation (computed exactly near the borders, where the
// mirror folds the filter back). A taken change updates both within twice
// the filter's reach. Passes stop when one changes nothing, or after `passes`.
//
// All of it is whole-number arithmetic in a fixed order (the filter rounded
// to 1/65536), so that every build, the page's WebAssembly included, makes
// the same levels.
#pragma once

#include <cstdint>
#include <span>

#include "pixels/dither.h"
#include "pixels/quality.h"

namespace bmp2zqi {

inline constexpr std::int32_t kSearchPasses = 12;

// `tone` is linear-light tone values (toneValue with linear), `palette` the
// levels' tone values in linear light. `levels` is the starting point and
// becomes the result. Returns the passes made. When `held`, every pixel
// keeps to the levels around its own tone (levelsAround): a start that
// leaves them is first moved to the nearest of them, and no change leaves
// them, so that no isolated dark dot lands in a light area or the reverse.
std::int32_t directBinarySearch(std::span<const std::int16_t> tone, std::span<std::uint8_t> levels,
                                std::int32_t width, std::int32_t height, const ToneLevels& palette,
                                std::int32_t passes = kSearchPasses, const Viewing& viewing = {},
                                bool held = false);

// The passes of a search: each pixel in turn, row by row, `improve(x, y)`
// saying whether it changed it, until a pass changes nothing or after
// `passes`. Returns the passes made. (The colour search shares it.)
template <class Improve>
std::int32_t searchPasses(std::int32_t width, std::int32_t height, std::int32_t passes,
                          Improve improve) {
    std::int32_t made = 0;
    while (made < passes) {
        ++made;
        bool changed = false;
        for (std::int32_t y = 0; y < height; ++y)
            for (std::int32_t x = 0; x < width; ++x) changed = improve(x, y) || changed;
        if (!changed) break;
    }
    return made;
}

// A bit for each level that no other level separates from `tone`: the two
// around it, or three when it is exactly a level's.
std::uint8_t levelsAround(std::int32_t tone, const ToneLevels& palette);

// The error that the search lowers, for `levels` (in the search's units:
// only comparable with itself).
double searchError(std::span<const std::int16_t> tone, std::span<const std::uint8_t> levels,
                   std::int32_t width, std::int32_t height, const ToneLevels& palette,
                   const Viewing& viewing = {});

}  // namespace bmp2zqi
