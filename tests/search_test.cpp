// SPDX-License-Identifier: MIT
// Direct binary search: it never ends worse than the Floyd-Steinberg it
// starts from, what it ends at is a true local minimum of the eye's error
// (which checks its running bookkeeping, borders and folds included), it is
// repeatable, and flat greys keep their light.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "codec.h"
#include "pixels/dither.h"
#include "pixels/quality.h"
#include "pixels/search.h"

namespace bmp2zqi {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Area {
    std::int32_t width, height;
};

// A random picture: smooth ramps with noise, or plain noise.
Bytes randomPicture(Area area, std::mt19937& random) {
    Bytes rgb(3 * static_cast<std::size_t>(area.width) * static_cast<std::size_t>(area.height));
    const bool smooth = random() % 2 == 0;
    for (std::int32_t y = 0; y < area.height; ++y) {
        for (std::int32_t x = 0; x < area.width; ++x) {
            for (std::size_t c = 0; c < 3; ++c) {
                const int base = smooth ? (x * 7 + y * 3 + static_cast<int>(c) * 40) % 256 : 0;
                const int noise =
                    static_cast<int>(random() % (smooth ? 41 : 256)) - (smooth ? 20 : 0);
                rgb[3 * static_cast<std::size_t>(y * area.width + x) + c] =
                    static_cast<std::uint8_t>(std::clamp(base + noise, 0, 255));
            }
        }
    }
    return rgb;
}

// Floyd-Steinberg in linear light with each pixel moved to the nearest of
// the levels around its own light: where the search starts.
Bytes heldStart(const Bytes& rgb, Area area, const EncodeOptions& options) {
    std::vector<std::int16_t> tone(rgb.size() / 3);
    toneValues(rgb, tone, true);
    const ToneLevels palette = toneLevels(options.levels, true);
    Bytes levels(tone.size());
    floydSteinberg(tone, levels, area.width, area.height, palette);
    for (std::size_t p = 0; p < levels.size(); ++p) {
        const std::uint8_t around = levelsAround(tone[p], palette);
        if ((around >> levels[p] & 1) != 0) continue;
        std::int32_t nearest = 1 << 30;
        for (std::uint8_t k = 0; k < 4; ++k) {
            const std::int32_t off = std::abs(palette.value[k] - palette.value[levels[p]]);
            if ((around >> k & 1) != 0 && off < nearest) {
                nearest = off;
                levels[p] = k;
            }
        }
    }
    return levels;
}

TEST(Search, NeverScoresWorseThanItsStartAndKeepsToTheLevelsAroundEachPixel) {
    std::mt19937 random(23);
    const std::array<std::uint8_t, 4> panel = {235, 150, 70, 15};
    for (const Area area : {Area{1, 9}, Area{5, 3}, Area{17, 11}, Area{40, 30}, Area{64, 2}}) {
        for (int round = 0; round < 6; ++round) {
            const Bytes rgb = randomPicture(area, random);
            EncodeOptions options{DitherMethod::kSearch};
            if (round % 2 == 1) options.levels = panel;
            const Bytes start = heldStart(rgb, area, options);
            const Dithered searched =
                ditherPicture({rgb, area.width, area.height, 0, PixelFormat::kRgb}, options);
            const std::vector<double> light = sourceLight(rgb);
            EXPECT_GE(hvsPsnr(light, searched.levels, area.width, area.height, options.levels),
                      hvsPsnr(light, start, area.width, area.height, options.levels))
                << area.width << " x " << area.height << " round " << round;
            // No pixel leaves the two levels around its light, smooth or not.
            std::vector<std::int16_t> tone(light.size());
            toneValues(rgb, tone, true);
            const ToneLevels palette = toneLevels(options.levels, true);
            for (std::size_t p = 0; p < tone.size(); ++p)
                ASSERT_NE(levelsAround(tone[p], palette) >> searched.levels[p] & 1, 0)
                    << area.width << " x " << area.height << " round " << round << " pixel " << p;
        }
    }
}

TEST(Search, LeavesNoLevelSkipsInSmoothAreasWhereTheUnheldSearchLeavesSome) {
    // A slow diagonal ramp with a little noise: smooth everywhere, and the
    // search without the hold scatters dots two levels away through it.
    const Area area{96, 64};
    std::mt19937 random(3);
    Bytes rgb(3 * 96 * 64);
    for (std::int32_t y = 0; y < area.height; ++y)
        for (std::int32_t x = 0; x < area.width; ++x)
            for (std::size_t c = 0; c < 3; ++c)
                rgb[3 * static_cast<std::size_t>(y * area.width + x) + c] =
                    static_cast<std::uint8_t>(40 + (x + y) * 180 / 160 +
                                              static_cast<int>(random() % 3));
    const std::vector<double> light = sourceLight(rgb);
    std::vector<std::int16_t> tone(light.size());
    toneValues(rgb, tone, true);
    const ToneLevels palette = toneLevels(kDefaultLevels, true);
    Bytes free(tone.size());
    floydSteinberg(tone, free, area.width, area.height, palette);
    Bytes held = free;
    directBinarySearch(tone, free, area.width, area.height, palette);
    directBinarySearch(tone, held, area.width, area.height, palette, kSearchPasses, {}, true);
    const Skips freeSkips = levelSkips(light, free, area.width, area.height, kDefaultLevels);
    const Skips heldSkips = levelSkips(light, held, area.width, area.height, kDefaultLevels);
    EXPECT_GT(freeSkips.smoothShare, 0.8);
    EXPECT_GT(freeSkips.skipShare, 0);
    EXPECT_EQ(heldSkips.skipShare, 0);
    // The hold costs the eye little.
    EXPECT_GT(hvsPsnr(light, held, area.width, area.height, kDefaultLevels),
              hvsPsnr(light, free, area.width, area.height, kDefaultLevels) - 0.1);
}

TEST(Search, AimsAtTheViewingItIsGiven) {
    std::mt19937 random(29);
    const Area area{48, 40};
    const Bytes rgb = randomPicture(area, random);
    const std::vector<double> light = sourceLight(rgb);
    const Viewing near{150, 12}, far{200, 18};
    EncodeOptions nearOptions{DitherMethod::kSearch}, farOptions{DitherMethod::kSearch};
    farOptions.viewing = {200 * kViewingScale, 18 * kViewingScale};
    const Picture picture{rgb, area.width, area.height, 0, PixelFormat::kRgb};
    const Bytes forNear = ditherPicture(picture, nearOptions).levels;
    const Bytes forFar = ditherPicture(picture, farOptions).levels;
    EXPECT_NE(forNear, forFar);
    const auto seen = [&](const Bytes& levels, const Viewing& viewing) {
        return hvsPsnr(light, levels, area.width, area.height, kDefaultLevels, viewing);
    };
    EXPECT_GT(seen(forFar, far), seen(forNear, far));
    EXPECT_GT(seen(forNear, near), seen(forFar, near));
}

// The search's own error with one pixel set to `level`.
double errorWith(const std::vector<std::int16_t>& tone, Bytes levels, Area area,
                 const ToneLevels& palette, std::size_t at, std::uint8_t level) {
    levels[at] = level;
    return searchError(tone, levels, area.width, area.height, palette);
}

TEST(Search, EndsWhereNoSingleChangeOrSwapLowersTheEyesError) {
    // Small pictures are all border: the mirror folds the filter back on
    // every pixel, several times over where a side is shorter than its reach.
    std::mt19937 random(5);
    for (const Area area : {Area{9, 7}, Area{3, 13}, Area{1, 6}, Area{20, 4}}) {
        const Bytes rgb = randomPicture(area, random);
        const auto pixels = static_cast<std::size_t>(area.width * area.height);
        std::vector<std::int16_t> tone(pixels);
        toneValues(rgb, tone, true);
        const ToneLevels palette = toneLevels(kDefaultLevels, true);
        Bytes levels(pixels);
        floydSteinberg(tone, levels, area.width, area.height, palette);
        const double before = searchError(tone, levels, area.width, area.height, palette);
        directBinarySearch(tone, levels, area.width, area.height, palette, 100);
        const double after = searchError(tone, levels, area.width, area.height, palette);
        EXPECT_LE(after, before);
        for (std::size_t at = 0; at < pixels; ++at) {
            for (std::uint8_t level = 0; level < 4; ++level) {
                EXPECT_GE(errorWith(tone, levels, area, palette, at, level), after)
                    << area.width << " x " << area.height << " pixel " << at << " to " << +level;
            }
            if ((at + 1) % static_cast<std::size_t>(area.width) != 0) {
                Bytes swapped = levels;
                std::swap(swapped[at], swapped[at + 1]);
                EXPECT_GE(searchError(tone, swapped, area.width, area.height, palette), after);
            }
        }
    }
}

TEST(Search, GivesTheSameLevelsEveryTime) {
    std::mt19937 random(11);
    const Area area{48, 36};
    const Bytes rgb = randomPicture(area, random);
    const Picture picture{rgb, area.width, area.height, 0, PixelFormat::kRgb};
    const EncodeOptions options{DitherMethod::kSearch};
    const Dithered first = ditherPicture(picture, options);
    const Dithered floyd = ditherPicture(picture, {DitherMethod::kFloydSteinberg});
    EXPECT_NE(first.levels, floyd.levels);
    for (int run = 0; run < 3; ++run)
        EXPECT_EQ(ditherPicture(picture, options).levels, first.levels);
}

TEST(Search, KeepsTheLightOfFlatGreysAndRefusesWhatItDoesNotTake) {
    // The search keeps the light of a flat grey as the eye's error wants
    // it: a few greys above a level, where the lighter level's dots would be
    // few and far apart, a lone dot costs the eye more than a slightly
    // darker patch, so it leaves some out (up to 4.5 greys of light just
    // above 171 and below 255). Elsewhere it keeps the light within 2, as
    // Floyd-Steinberg --linear does. A single column mirrors each dot into a
    // line, which the eye sees more: up to 16 greys there.
    const auto light = [](int grey) { return greyLight(static_cast<std::uint8_t>(grey)); };
    const auto nearLevel = [](int grey) {
        return std::any_of(kDefaultLevels.begin(), kDefaultLevels.end(),
                           [&](std::uint8_t level) { return std::abs(grey - level) <= 6; });
    };
    // Every grey on narrow pictures; one in five (and those just off each
    // level) on a wide one, which takes longer.
    for (const Area area : {Area{1, 32}, Area{7, 24}, Area{8, 24}, Area{320, 8}}) {
        double worst = 0, worstAway = 0;
        for (int grey = 0; grey < 256; ++grey) {
            if (area.width > 8 && grey % 5 != 0 && grey % 85 > 4 && grey % 85 < 81) continue;
            const Bytes flat(static_cast<std::size_t>(area.width * area.height),
                             static_cast<std::uint8_t>(grey));
            const Dithered dithered = ditherPicture(
                {flat, area.width, area.height, 0, PixelFormat::kGrey}, {DitherMethod::kSearch});
            double mean = 0;
            for (const std::uint8_t level : dithered.levels)
                mean += greyLight(kDefaultLevels[level]);
            mean /= static_cast<double>(dithered.levels.size());
            const double error = std::abs(mean - light(grey)) * 255;
            worst = std::max(worst, error);
            if (!nearLevel(grey)) worstAway = std::max(worstAway, error);
        }
        EXPECT_LE(worst, area.width == 1 ? 16 : 5) << area.width << " x " << area.height;
        if (area.width > 1) {
            EXPECT_LE(worstAway, 2) << area.width << " x " << area.height;
        }
    }
    const Bytes grey(16, 128);
    const Picture picture{grey, 4, 4, 0, PixelFormat::kGrey};
    EncodeOptions encodedValues{DitherMethod::kSearch};
    encodedValues.linear = false;
    EXPECT_EQ(ditherPicture(picture, encodedValues).error.message,
              "search takes no choice of linear light");
    EncodeOptions strength{DitherMethod::kSearch};
    strength.strength = 50;
    EXPECT_EQ(ditherPicture(picture, strength).error.message, "search takes no strength");
}

}  // namespace
}  // namespace bmp2zqi
