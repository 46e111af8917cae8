// SPDX-License-Identifier: MIT
// The calibration chart that finds the greys a panel really shows for its
// two middle levels. Each of them is drawn as a solid patch beside patches
// that mix white (level 0) and black (level 3) pixels at known fractions;
// seen from arm's length the eye averages a mix's dots into one grey, and the
// mix that matches the solid patch tells its grey: the light the patch
// reflects is the fraction f of white's plus 1 - f of black's, so its grey is
// sRGB-encode(f x linear(white) + (1 - f) x linear(black)).
//
// Layout, top to bottom: the band of level 1 (light grey), the band of level
// 2 (dark grey), then a white and a black patch side by side. In each band
// the solid patch comes first on the left, labelled with its level, and the
// mixes follow left to right, row by row, from the least white to the most,
// each labelled with its percentage of white pixels to a tenth (without the
// % sign). The mixes are the same at every size, their labels nearly so.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace bmp2zqi {

// The smallest chart whose labels fit their patches: the longer side at
// least kChartMinLong, the shorter at least kChartMinShort.
inline constexpr std::int32_t kChartMinLong = 240;
inline constexpr std::int32_t kChartMinShort = 120;
// The size of the chart when none is given: the panel the format was made for.
inline constexpr std::int32_t kChartWidth = 320;
inline constexpr std::int32_t kChartHeight = 240;

struct ChartPatch {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
    std::int32_t band = 0;   // the level whose band holds it (1 or 2), 0 for white and black
    std::int32_t level = 0;  // a solid patch's level, or -1 for a mix
    double white = 0;        // a mix's fraction of white pixels, as its label gives it
};

struct Chart {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> levels;  // one level index per pixel, top row first
    std::vector<ChartPatch> patches;
};

// The chart at `width` x `height`, no smaller than the above (the caller
// checks).
Chart makeChart(std::int32_t width, std::int32_t height);

// The fractions of white of the mixes beside level 1 or level 2, from least
// to most white: multiples of 0.001 about 5 greys apart on a panel whose
// white is 255 and black 0, over the range where panels put that level. A
// pick at either end of a band says the panel's grey may lie beyond it.
std::span<const double> chartMixes(std::int32_t level);

// The grey that a mix of `white` (a fraction from 0 to 1) of the panel's
// white pixels and the rest black pixels shows from afar, rounded.
std::uint8_t mixGrey(double white, std::uint8_t whiteGrey, std::uint8_t blackGrey);

// A mix's label: its percentage of white, "62%" or "2.5%".
std::string mixLabel(double white);

// The chart of a colour panel's `inks`: a band for each ink, top to bottom
// in the palette's order, holding the ink alone on the left and then its
// half-and-half mixes (a checkerboard) with each other ink in order, so that
// a photograph of the panel shows each ink as it is and what its mixes look
// like from afar. One ink index a pixel, top row first.
std::vector<std::uint8_t> inkChart(std::size_t inks, std::int32_t width, std::int32_t height);

}  // namespace bmp2zqi
