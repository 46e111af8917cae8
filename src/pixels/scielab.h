// SPDX-License-Identifier: MIT
// How close a colour result looks to its source: S-CIELAB (Zhang and Wandell
// 1996). Both pictures go from sRGB to CIE XYZ, then to the opponent space of
// Poirson and Wandell (luminance, red-green, blue-yellow), where each channel
// is blurred by the eye's spread for it (a sum of Gaussians, the chroma
// channels much wider than luminance), then back to XYZ and on to CIELAB,
// where each pixel's Delta E (CIE 1976) is taken. Flat areas keep their
// CIELAB values exactly, so a flat patch's Delta E is plain CIELAB's.
// The eye is where the grey measure puts it (Viewing: 150 dpi from 12 in).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "pixels/quality.h"

namespace bmp2zqi {

// Pixels per degree of visual angle: dpi x distance x tan(1 degree).
double samplesPerDegree(const Viewing& viewing);

// The three channels' one-dimensional filters, each applied along rows and
// then columns: taps from -radius to radius that sum to 1, radius half a
// degree (the filters of the authors' code span one degree).
struct OpponentFilters {
    std::int32_t radius = 0;
    std::array<std::vector<double>, 3> taps;  // luminance, red-green, blue-yellow
};
OpponentFilters opponentFilters(const Viewing& viewing = {});

// The opponent channels of CIE XYZ, and back.
std::array<double, 3> xyzToOpponent(const std::array<double, 3>& xyz);
std::array<double, 3> opponentToXyz(const std::array<double, 3>& opponent);

struct ColourScores {
    double meanDeltaE = 0;
    double p95DeltaE = 0;  // the 95th percentile of the pixels' Delta E
};

// `source` and `result` hold red, green, blue (sRGB bytes) of each pixel in
// turn, width x height pixels each.
ColourScores scielab(std::span<const std::uint8_t> source, std::span<const std::uint8_t> result,
                     std::int32_t width, std::int32_t height, const Viewing& viewing = {});

// The scores of two pictures' filteredLab.
ColourScores labScores(std::span<const double> a, std::span<const double> b);

// Each pixel's CIELAB after the eye's filters (L*, a*, b* of each in turn).
std::vector<double> filteredLab(std::span<const std::uint8_t> rgb, std::int32_t width,
                                std::int32_t height, const OpponentFilters& filters);

}  // namespace bmp2zqi
