// SPDX-License-Identifier: MIT
// The quality measure: the eye's filter against its formula, what it does to
// a single bright pixel inside and at the corner, and the figures that follow
// from plain cases (identical pictures, a flat offset, half the error).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "pixels/quality.h"

namespace bmp2zqi {
namespace {

TEST(EyeFilter, FollowsNasanensFormulaAndIsCutAtEightA) {
    const Viewing viewing;  // 150 dpi at 12 inches, 11 cd/m2
    const double a = nasanenSpread(viewing);
    EXPECT_NEAR(a, 1800 / (360 * (0.525 * std::log(11.0) + 3.91)), 1e-12);
    EXPECT_NEAR(a, 0.967, 0.001);
    const Kernel kernel = nasanenKernel(viewing);
    EXPECT_EQ(kernel.radius, 7);  // 8a = 7.74
    double sum = 0;
    for (const double w : kernel.weights) sum += w;
    EXPECT_NEAR(sum, 1, 1e-12);
    const double centre = kernel.at(0, 0);
    for (std::int32_t dy = -7; dy <= 7; ++dy) {
        for (std::int32_t dx = -7; dx <= 7; ++dx) {
            const double r2 = dx * dx + dy * dy;
            const double expected =
                r2 > 64 * a * a ? 0 : std::pow((a * a + r2) / (a * a), -1.5) * centre;
            EXPECT_NEAR(kernel.at(dx, dy), expected, 1e-15) << dx << "," << dy;
        }
    }
    // (7, 4) lies beyond 8a (65 > 59.9 squared pixels), (7, 3) within.
    EXPECT_EQ(kernel.at(7, 4), 0);
    EXPECT_GT(kernel.at(7, 3), 0);
    // Farther away, the eye's blur is wider.
    const Kernel far = nasanenKernel({.dpi = 150, .distanceInches = 24});
    EXPECT_EQ(far.radius, 15);
    EXPECT_LT(far.at(0, 0), centre);
}

TEST(EyeFilter, ABrightPixelSpreadsAsTheKernelAndFoldsBackAtTheCorner) {
    constexpr std::int32_t kSide = 21;
    const Kernel kernel = nasanenKernel();
    std::vector<double> delta(kSide * kSide, 0.0);
    delta[10 * kSide + 10] = 1;
    const std::vector<double> inside = filtered(delta, kSide, kSide, kernel);
    for (std::int32_t y = 0; y < kSide; ++y) {
        for (std::int32_t x = 0; x < kSide; ++x) {
            const bool near = std::abs(x - 10) <= 7 && std::abs(y - 10) <= 7;
            EXPECT_DOUBLE_EQ(inside[static_cast<std::size_t>(y * kSide + x)],
                             near ? kernel.at(x - 10, y - 10) : 0);
        }
    }
    // At the corner the mirror repeats the edge: pixel (0, 0) also stands at
    // (-1, 0), (0, -1) and (-1, -1), so it receives those four weights.
    std::vector<double> corner(kSide * kSide, 0.0);
    corner[0] = 1;
    const std::vector<double> folded = filtered(corner, kSide, kSide, kernel);
    EXPECT_NEAR(folded[0],
                kernel.at(0, 0) + kernel.at(-1, 0) + kernel.at(0, -1) + kernel.at(-1, -1), 1e-15);
    EXPECT_NEAR(folded[1], kernel.at(1, 0) + kernel.at(2, 0) + kernel.at(1, 1) + kernel.at(2, 1),
                1e-15);
    // A flat picture stays flat up to its edges, even narrower than the kernel.
    for (const std::int32_t width : {1, 3, 40}) {
        const std::vector<double> flat(static_cast<std::size_t>(width) * 5, 0.25);
        for (const double v : filtered(flat, width, 5, kernel)) EXPECT_NEAR(v, 0.25, 1e-15);
    }
}

TEST(QualityFigures, FollowFromPlainCases) {
    constexpr std::int32_t kWidth = 24, kHeight = 16;
    constexpr std::size_t kPixels = kWidth * kHeight;
    const std::array<std::uint8_t, 4> greys = {255, 171, 85, 0};
    // A picture drawn in the panel's own greys is its own perfect result.
    std::mt19937 random(7);
    std::vector<std::uint8_t> levels(kPixels);
    for (std::uint8_t& level : levels) level = static_cast<std::uint8_t>(random() % 4);
    const std::vector<double> exact = resultLight(levels, greys);
    const Scores same = score(exact, levels, kWidth, kHeight, greys);
    EXPECT_EQ(same.hvsPsnr, std::numeric_limits<double>::infinity());
    EXPECT_EQ(same.gaussianPsnr, std::numeric_limits<double>::infinity());
    EXPECT_DOUBLE_EQ(same.ssim, 1);
    EXPECT_EQ(same.meanError, 0);

    // A flat offset passes every normalised filter unchanged: mid-grey light
    // shown as level 1 (grey 171) errs by light(171) - 0.5 everywhere.
    const std::vector<double> half(kPixels, 0.5);
    const std::vector<std::uint8_t> ones(kPixels, 1);
    const Scores flat = score(half, ones, kWidth, kHeight, greys);
    const double offset = greyLight(171) - 0.5;
    EXPECT_NEAR(flat.hvsPsnr, -20 * std::log10(std::abs(offset)), 1e-9);
    EXPECT_NEAR(flat.gaussianPsnr, flat.hvsPsnr, 1e-9);
    EXPECT_NEAR(flat.meanError, std::abs(offset) * 255, 1e-9);
    EXPECT_LT(flat.ssim, 1);
    // ... and so does L*: 50% light is L* 76.07, grey 171 (40.2% light) 69.6.
    EXPECT_EQ(same.deltaLightness, 0);
    EXPECT_NEAR(flat.deltaLightness, lightness(0.5) - lightness(greyLight(171)), 1e-9);
    EXPECT_NEAR(lightness(0.5), 76.069, 0.001);

    // Halving the error everywhere quarters the squared error: 6.02 dB.
    std::vector<double> source(kPixels), halfway(kPixels);
    for (std::size_t i = 0; i < kPixels; ++i) {
        source[i] = static_cast<double>(random() % 1000) / 999;
        halfway[i] = (source[i] + exact[i]) / 2;
    }
    const Kernel eye = nasanenKernel();
    const double full = psnr(filteredError(source, exact, kWidth, kHeight, eye));
    const double halved = psnr(filteredError(halfway, exact, kWidth, kHeight, eye));
    EXPECT_NEAR(halved - full, 20 * std::log10(2.0), 1e-9);
    EXPECT_NEAR(halved - full, 6.02, 0.005);
}

TEST(QualityFigures, SourceLightIsRec709LuminanceOfLinearLight) {
    const std::vector<std::uint8_t> rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 128, 128, 128};
    const std::vector<double> light = sourceLight(rgb);
    EXPECT_NEAR(light[0], 0.2126, 1e-12);
    EXPECT_NEAR(light[1], 0.7152, 1e-12);
    EXPECT_NEAR(light[2], 0.0722, 1e-12);
    EXPECT_NEAR(light[3], 0.2158605, 1e-6);  // sRGB 128
    EXPECT_EQ(greyLight(0), 0);
    EXPECT_EQ(greyLight(255), 1);
}

TEST(QualityFigures, TheThreeViewingsAreTheTablesSpreads) {
    const double spreads[] = {0.65, 0.97, 1.93};
    for (std::size_t i = 0; i < std::size(kViewings); ++i)
        EXPECT_NEAR(nasanenSpread(kViewings[i]), spreads[i], 0.006) << i;
}

TEST(LevelSkips, APixelSkipsWhenALevelLiesBetweenItAndItsSource) {
    const std::array<double, 4> lights = levelLights({255, 171, 85, 0});
    struct Case {
        double wanted;
        std::uint8_t shownGrey;
        bool skips;
    };
    const Case cases[] = {
        {0.6, 255, false},  // the two around 0.6 are 171 and 255
        {0.6, 171, false},
        {0.6, 85, true},  // 171 lies between
        {0.6, 0, true},
        {0.05, 171, true},            // the two around are 0 and 85
        {greyLight(171), 85, false},  // exactly on a level: both neighbours are near
        {greyLight(171), 255, false},
        {greyLight(171), 0, true},
        {0, 85, false},
        {1, 85, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(skipsLevel(c.wanted, greyLight(c.shownGrey), lights), c.skips)
            << c.wanted << " shown as " << +c.shownGrey;
}

TEST(LevelSkips, CountOnlySmoothAreas) {
    // Left half flat mid-grey light, right half a hard stripe pattern of
    // black and white: only the flat half, away from the stripes by more than
    // the neighbourhood's reach, is smooth.
    constexpr std::int32_t kWidth = 20, kHeight = 6;
    std::vector<double> source(kWidth * kHeight);
    for (std::int32_t y = 0; y < kHeight; ++y)
        for (std::int32_t x = 0; x < kWidth; ++x)
            source[static_cast<std::size_t>(y * kWidth + x)] = x < 10 ? 0.3 : (x % 2) * 1.0;
    const std::vector<std::uint8_t> smooth = smoothArea(source, kWidth, kHeight);
    for (std::int32_t x = 0; x < kWidth; ++x)
        EXPECT_EQ(smooth[static_cast<std::size_t>(x)], x < 8 ? 1 : 0) << x;
    // Black (level 3) everywhere: on the flat half 0.3 lies between 85's light
    // and 171's, so black skips; on the stripes it is not counted.
    std::vector<std::uint8_t> levels(source.size(), 3);
    const Skips black = levelSkips(source, levels, kWidth, kHeight, {255, 171, 85, 0});
    EXPECT_NEAR(black.smoothShare, 8.0 / 20, 1e-12);
    EXPECT_NEAR(black.skipShare, 1, 1e-12);
    // Dark grey on the flat half's every other pixel, light grey elsewhere: no skips.
    for (std::size_t i = 0; i < levels.size(); ++i) levels[i] = i % 2 == 0 ? 1 : 2;
    EXPECT_EQ(levelSkips(source, levels, kWidth, kHeight, {255, 171, 85, 0}).skipShare, 0);
    // One white pixel among them: one skip in 48 smooth pixels.
    levels[static_cast<std::size_t>(2 * kWidth + 3)] = 0;
    EXPECT_NEAR(levelSkips(source, levels, kWidth, kHeight, {255, 171, 85, 0}).skipShare, 1.0 / 48,
                1e-12);
}

}  // namespace
}  // namespace bmp2zqi
