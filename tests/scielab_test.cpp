// SPDX-License-Identifier: MIT
// S-CIELAB: nothing between a picture and itself; the filters' shape at the
// default viewing; and the eye's response it stands for: a fine pattern
// looks like its mean while a coarse one does not, and the farther away the
// less a pattern shows.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "pixels/colour.h"
#include "pixels/scielab.h"

namespace bmp2zqi {
namespace {

TEST(Scielab, APictureAgainstItselfIsZero) {
    std::mt19937 random(7);
    std::vector<std::uint8_t> rgb(40 * 30 * 3);
    for (std::uint8_t& v : rgb) v = static_cast<std::uint8_t>(random());
    const ColourScores scores = scielab(rgb, rgb, 40, 30);
    EXPECT_EQ(scores.meanDeltaE, 0);
    EXPECT_EQ(scores.p95DeltaE, 0);
}

TEST(Scielab, FiltersSpanADegreeAndKeepFlatAreas) {
    EXPECT_NEAR(samplesPerDegree({}), 1800 * std::tan(M_PI / 180), 1e-12);  // 31.4
    const OpponentFilters filters = opponentFilters();
    EXPECT_EQ(filters.radius, 16);
    for (const std::vector<double>& taps : filters.taps) {
        ASSERT_EQ(taps.size(), 33U);
        double sum = 0;
        for (std::size_t i = 0; i < taps.size(); ++i) {
            sum += taps[i];
            EXPECT_DOUBLE_EQ(taps[i], taps[taps.size() - 1 - i]);
        }
        EXPECT_NEAR(sum, 1, 1e-12);
    }
    // Luminance is sharpest and has the negative surround of its third
    // Gaussian; the chroma channels are wider and have none.
    EXPECT_GT(filters.taps[0][16], filters.taps[1][16]);
    EXPECT_GT(filters.taps[1][16], filters.taps[2][16]);
    EXPECT_LT(filters.taps[0][0], 0);
    EXPECT_GT(filters.taps[1][0], 0);
    EXPECT_GT(filters.taps[2][0], 0);
    // The opponent transform goes back where it came from.
    const auto xyz = opponentToXyz(xyzToOpponent({0.3, 0.5, 0.7}));
    EXPECT_NEAR(xyz[0], 0.3, 1e-12);
    EXPECT_NEAR(xyz[1], 0.5, 1e-12);
    EXPECT_NEAR(xyz[2], 0.7, 1e-12);
    // A flat colour keeps its CIELAB exactly.
    std::vector<std::uint8_t> flat;
    for (int i = 0; i < 20 * 20; ++i) flat.insert(flat.end(), {200, 90, 30});
    const std::vector<double> lab = filteredLab(flat, 20, 20, filters);
    const Lab direct = cielab(toXyz(toLinear({200, 90, 30})));
    EXPECT_NEAR(lab[3 * 210], direct.l, 1e-9);
    EXPECT_NEAR(lab[3 * 210 + 1], direct.a, 1e-9);
    EXPECT_NEAR(lab[3 * 210 + 2], direct.b, 1e-9);
}

// Squares of `cell` pixels, black and white, against the grey of their mean
// light: the mean S-CIELAB Delta E.
double checkerAgainstItsGrey(std::int32_t cell, const Viewing& viewing) {
    constexpr std::int32_t kSide = 96;
    std::vector<std::uint8_t> checker, grey;
    for (std::int32_t y = 0; y < kSide; ++y) {
        for (std::int32_t x = 0; x < kSide; ++x) {
            const std::uint8_t v = ((x / cell + y / cell) % 2) ? 255 : 0;
            checker.insert(checker.end(), {v, v, v});
            grey.insert(grey.end(), {188, 188, 188});  // linear 0.503
        }
    }
    return scielab(checker, grey, kSide, kSide, viewing).meanDeltaE;
}

TEST(Scielab, FinePatternsLookLikeTheirMeanAndCoarseOnesDoNot) {
    const double fine = checkerAgainstItsGrey(1, {});
    const double twoPixels = checkerAgainstItsGrey(2, {});
    const double coarse = checkerAgainstItsGrey(16, {});
    // Pixel by pixel every one of these is 50 Delta E or more from the grey.
    EXPECT_LT(fine, 3);
    EXPECT_GT(twoPixels, fine);
    EXPECT_GT(coarse, 30);
    // From twice as far the 2-pixel squares blur more.
    EXPECT_LT(checkerAgainstItsGrey(2, {.dpi = 150, .distanceInches = 24}), twoPixels / 2);
}

TEST(Scielab, DarkPixelsBesideYellowDoNotTurnIntoHugeBStar) {
    // Yellow ink in 2 x 2 squares among black: after the filters a black
    // square's Z (yellow has almost none) can fall below zero, which CIELAB
    // would turn into a b* of hundreds. Against the flat mean yellow the
    // pattern must stay within the Delta E of its lightness ripple (about
    // 30; over 100 without the hold at zero).
    constexpr std::int32_t kSide = 64;
    std::vector<std::uint8_t> pattern, mean;
    for (std::int32_t y = 0; y < kSide; ++y) {
        for (std::int32_t x = 0; x < kSide; ++x) {
            const bool ink = ((x / 2 + y / 2) % 2) == 0;
            pattern.insert(pattern.end(), {ink ? std::uint8_t{255} : std::uint8_t{0},
                                           ink ? std::uint8_t{255} : std::uint8_t{0}, 0});
            mean.insert(mean.end(), {188, 188, 0});
        }
    }
    const ColourScores scores = scielab(pattern, mean, kSide, kSide);
    EXPECT_LT(scores.p95DeltaE, 60);
    EXPECT_LT(scores.meanDeltaE, 40);
}

}  // namespace
}  // namespace bmp2zqi
