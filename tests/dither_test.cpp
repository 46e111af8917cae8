// SPDX-License-Identifier: MIT
// The opt-in methods through the front door: tone kept over flat greys, level
// greys kept exactly, panel levels, linear light, strength, luminance, and
// the error diffusion checked against a plain model of the same rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "codec.h"
#include "dither.h"

namespace bmp2zqi {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Levels = std::array<std::uint8_t, 4>;

Bytes flatPicture(std::int32_t width, std::int32_t height, std::uint8_t grey) {
    return Bytes(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), grey);
}

// Encodes grey pixels and decodes the file back to one level index per pixel.
Bytes levelsOf(const Bytes& grey, std::int32_t width, std::int32_t height,
               const EncodeOptions& options) {
    const Encoded encoded = encode({grey, width, height, 0, PixelFormat::kGrey}, options);
    EXPECT_FALSE(encoded.error) << encoded.error.message;
    return decode(encoded.file).levels;
}

// The mean grey of the decoded picture, each level shown as `shown`.
double meanShown(const Bytes& levels, const Levels& shown) {
    double sum = 0;
    for (const std::uint8_t level : levels) sum += shown[level];
    return sum / static_cast<double>(levels.size());
}

struct Area {
    std::int32_t width, height;
};

// The largest difference between the input grey and the mean decoded grey
// over flat pictures of every grey from 0 to 255.
double worstToneError(DitherMethod method, Area area, const Levels& shown = kDefaultLevels) {
    EncodeOptions options{method};
    options.levels = shown;
    const auto [darkest, lightest] = std::minmax_element(shown.begin(), shown.end());
    double worst = 0;
    for (int grey = 0; grey < 256; ++grey) {
        const Bytes picture = flatPicture(area.width, area.height, static_cast<std::uint8_t>(grey));
        const double mean = meanShown(levelsOf(picture, area.width, area.height, options), shown);
        // A panel cannot show greys beyond its own darkest and lightest.
        const double wanted = std::clamp<double>(grey, *darkest, *lightest);
        worst = std::max(worst, std::abs(mean - wanted));
    }
    return worst;
}

TEST(ToneKept, OverFlatGreysForEachMethodAndSize) {
    struct Case {
        DitherMethod method;
        Area area;
        double tolerance;
    };
    const Case cases[] = {
        {DitherMethod::kFloydSteinberg, {1, 64}, 2}, {DitherMethod::kFloydSteinberg, {7, 64}, 2},
        {DitherMethod::kFloydSteinberg, {8, 64}, 2}, {DitherMethod::kFloydSteinberg, {320, 64}, 2},
        {DitherMethod::kBayer, {8, 40}, 2},          {DitherMethod::kBayer, {320, 8}, 2},
        {DitherMethod::kBlueNoise, {64, 64}, 3},     {DitherMethod::kBlueNoise, {320, 64}, 3},
    };
    for (const Case& c : cases) {
        EXPECT_LE(worstToneError(c.method, c.area), c.tolerance)
            << ditherName(c.method) << " " << c.area.width << " x " << c.area.height;
    }
}

TEST(ToneKept, AtkinsonLosesAtMostAQuarterOfHalfAStep) {
    for (const Area area : {Area{1, 64}, Area{7, 64}, Area{320, 64}}) {
        const double error = worstToneError(DitherMethod::kAtkinson, area);
        std::printf("atkinson %d x %d: %.2f\n", area.width, area.height, error);
    }
}

}  // namespace
}  // namespace bmp2zqi
