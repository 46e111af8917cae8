// SPDX-License-Identifier: MIT
// Tone for the panel: each pre-processing step on known pictures, their
// order, their way through the front door, the panel profile, and the
// calibration chart read by a simulated panel as a person reads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "codec.h"
#include "pixels/chart.h"
#include "pixels/dither.h"
#include "pixels/tone.h"

namespace bmp2zqi {
namespace {

using Tone = std::vector<std::int16_t>;

// A tone value from a grey, and back.
std::int16_t tone(double grey) {
    return static_cast<std::int16_t>(std::lround(grey * kToneStepsPerGrey));
}
double grey(std::int16_t value) {
    return static_cast<double>(value) / kToneStepsPerGrey;
}

TEST(ToneNormalize, StretchesThePercentilesToBlackAndWhite) {
    // 1000 pixels: 4 stray dark ones and 4 stray light ones outside the
    // 0.5 and 99.5 percentiles (ranks 5 and 995), which are 40 and 200.
    Tone picture;
    picture.insert(picture.end(), 4, tone(0));
    picture.insert(picture.end(), 2, tone(40));
    for (int i = 0; i < 988; ++i) picture.push_back(tone(40 + 160.0 * (i + 1) / 989));
    picture.insert(picture.end(), 2, tone(200));
    picture.insert(picture.end(), 4, tone(255));
    ASSERT_EQ(picture.size(), 1000u);
    const ToneSpan span = tonePercentiles(picture);
    EXPECT_EQ(span.low, tone(40));
    EXPECT_EQ(span.high, tone(200));

    Tone stretched = picture;
    normalizeTone(stretched);
    for (std::size_t i = 0; i < picture.size(); ++i) {
        const double expected = std::clamp((grey(picture[i]) - 40) * 255 / 160, 0.0, 255.0);
        EXPECT_NEAR(grey(stretched[i]), expected, 1.0 / kToneStepsPerGrey) << i;
    }
    EXPECT_EQ(stretched[4], 0);
    EXPECT_EQ(stretched[995], kToneWhite);

    // A flat picture has nothing to stretch.
    Tone flat(100, tone(90));
    normalizeTone(flat);
    EXPECT_EQ(flat, Tone(100, tone(90)));
}

TEST(ToneCurve, GammaAndContrastKeepTheirFixedPointsAndMoveTheMiddle) {
    Tone ramp;
    for (std::int16_t v = 0; v <= kToneWhite; ++v) ramp.push_back(v);

    // Gamma 1 and contrast 0 change nothing.
    Tone same = ramp;
    curveTone(same, 1, 0);
    EXPECT_EQ(same, ramp);

    // Gamma 2: v^(1/2); grey 64 becomes 255 x sqrt(64/255) = 127.75.
    Tone lighter = ramp;
    curveTone(lighter, 2, 0);
    EXPECT_NEAR(grey(lighter[static_cast<std::size_t>(tone(64))]), 127.75, 0.1);
    EXPECT_EQ(lighter.front(), 0);
    EXPECT_EQ(lighter.back(), kToneWhite);

    // An S-curve of slope 5: mid-grey stays, darks darken, lights lighten,
    // black and white stay; at 64 it is the scaled logistic of ImageMagick's
    // -sigmoidal-contrast 5x50%.
    Tone steeper = ramp;
    curveTone(steeper, 1, 5);
    const auto logistic = [](double x) { return 1 / (1 + std::exp(5 * (0.5 - x))); };
    const double expected64 =
        255 * (logistic(64 / 255.0) - logistic(0)) / (logistic(1) - logistic(0));
    EXPECT_NEAR(grey(steeper[static_cast<std::size_t>(tone(64))]), expected64, 0.1);
    EXPECT_LT(expected64, 60);
    EXPECT_NEAR(grey(steeper[kToneWhite / 2]), 127.5, 0.1);
    EXPECT_GT(grey(steeper[static_cast<std::size_t>(tone(192))]), 192);
    EXPECT_EQ(steeper.front(), 0);
    EXPECT_EQ(steeper.back(), kToneWhite);

    // A negative slope is the inverse curve: both in turn give the ramp back.
    curveTone(steeper, 1, -5);
    for (std::size_t i = 0; i < ramp.size(); i += 16) {
        // Where the S-curve is flat, one of its steps spans several inputs.
        EXPECT_NEAR(steeper[i], ramp[i], 6) << i;
    }
}

TEST(ToneSharpen, RaisesAnEdgesOvershootAndLeavesFlatAreas) {
    const std::int32_t width = 40, height = 6;
    Tone edge(static_cast<std::size_t>(width * height));
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x)
            edge[static_cast<std::size_t>(y * width + x)] = tone(x < width / 2 ? 64 : 192);
    Tone sharp = edge;
    sharpenTone(sharp, width, height, 1.5);
    const auto at = [&](std::int32_t x) {
        return grey(sharp[static_cast<std::size_t>(2 * width + x)]);
    };
    // Next to the edge the dark side darkens and the light side lightens...
    EXPECT_LT(at(width / 2 - 1), 64 - 20);
    EXPECT_GT(at(width / 2), 192 + 20);
    // ... more with a wider mask, and far from it nothing changes.
    Tone wider = edge;
    sharpenTone(wider, width, height, 3);
    EXPECT_LT(grey(wider[static_cast<std::size_t>(2 * width + width / 2 - 4)]), at(width / 2 - 4));
    EXPECT_EQ(at(0), 64);
    EXPECT_EQ(at(width - 1), 192);
    // Sharpening a flat picture changes nothing.
    Tone flat(static_cast<std::size_t>(width * height), tone(100));
    sharpenTone(flat, width, height, 2);
    EXPECT_EQ(flat, Tone(static_cast<std::size_t>(width * height), tone(100)));
}

TEST(ToneOrder, NormalizeComesBeforeGammaAndSharpenLast) {
    // Greys 64, 96 and 128 (the percentiles are 64 and 128). Normalized
    // first, 96 becomes mid-grey and gamma 2 then lifts it to
    // 255 x sqrt(0.5) = 180.3; the other way round it would end at 138.
    Tone picture;
    for (const double g : {64.0, 96.0, 128.0}) picture.insert(picture.end(), 100, tone(g));
    Tone adjusted = picture;
    adjustTone(adjusted, 300, 1, {.normalize = true, .gamma = 2});
    EXPECT_NEAR(grey(adjusted[150]), 180.3, 0.2);
    EXPECT_EQ(adjusted[0], 0);
    EXPECT_EQ(adjusted[299], kToneWhite);

    // Sharpening after the stretch: its overshoot at the 64 | 96 step is
    // clipped at black rather than moving the percentiles, so the far ends
    // are still black and white.
    Tone sharp = picture;
    adjustTone(sharp, 300, 1, {.normalize = true, .sharpen = 2});
    EXPECT_EQ(sharp[0], 0);
    EXPECT_EQ(sharp[299], kToneWhite);
    EXPECT_GT(grey(sharp[100]), 127.5 + 10);  // the light side of the first step
}

// The front door applies the options only for the methods that take them,
// and refuses them for the designed methods, whose bytes never change.
TEST(ToneOptions, ReachTheMethodsThatTakeThemAndNoOthers) {
    const std::int32_t width = 64, height = 64;
    std::vector<std::uint8_t> picture(static_cast<std::size_t>(width * height));
    for (std::size_t i = 0; i < picture.size(); ++i)
        picture[i] = static_cast<std::uint8_t>(80 + (i % 64));  // greys 80 to 143
    const Picture grey{picture, width, height, 0, PixelFormat::kGrey};
    // The mean grey is what dithering sRGB values keeps.
    const auto meanLevel = [&](EncodeOptions options) {
        options.linear = false;
        const Dithered result = ditherPicture(grey, options);
        EXPECT_FALSE(result.error) << result.error.message;
        double sum = 0;
        for (const std::uint8_t level : result.levels) sum += kLevelGreys[level];
        return sum / static_cast<double>(result.levels.size());
    };
    const double plain = meanLevel({});
    EXPECT_NEAR(plain, 111.5, 2);
    // Gamma 2 lifts the mean; normalizing spreads 80..143 to 0..255, whose
    // mean is mid-grey; both in linear light too.
    EXPECT_GT(meanLevel({.gamma = 200}), plain + 30);
    EXPECT_NEAR(meanLevel({.normalize = true}), 127.5, 3);
    // The defaults are no pre-processing at all: the same levels as before.
    EXPECT_EQ(ditherPicture(grey, {.gamma = kDefaultGamma, .contrast = 0}).levels,
              ditherPicture(grey, {}).levels);

    for (const DitherMethod designed :
         {DitherMethod::kOrdered, DitherMethod::kDiffuse, DitherMethod::kNone}) {
        for (const EncodeOptions& options :
             {EncodeOptions{.normalize = true}, EncodeOptions{.gamma = 180},
              EncodeOptions{.contrast = 50}, EncodeOptions{.sharpen = 10}}) {
            EncodeOptions chosen = options;
            chosen.dither = designed;
            const Encoded refused = encode(grey, chosen);
            EXPECT_EQ(refused.error.kind, Error::Kind::kInvalidOptions);
            EXPECT_NE(refused.error.message.find(std::string(ditherName(designed)) + " takes no"),
                      std::string::npos)
                << refused.error.message;
            // What zqi and the page hand on for a designed method drops them.
            EXPECT_EQ(encode(grey, takenOptions(chosen)).file,
                      encode(grey, {.dither = designed}).file);
        }
    }
}

TEST(ToneOptions, DecimalsAreReadAndShownInTheTablesSteps) {
    const OptionInfo& gamma = *findOption("gamma");
    const OptionInfo& sharpen = *findOption("sharpen");
    const OptionInfo& contrast = *findOption("contrast");
    OptionValues values{};
    constexpr std::int32_t kRefused = -9999;
    struct Case {
        const OptionInfo* option;
        std::string text;
        std::int32_t held;  // or kRefused
    };
    const Case cases[] = {
        {&gamma, "1.8", 180},        {&gamma, "2", 200},         {&gamma, "0.45", 45},
        {&gamma, "1.805", kRefused}, {&gamma, "0.09", kRefused}, {&gamma, "1.", kRefused},
        {&gamma, ".5", kRefused},    {&gamma, "", kRefused},     {&gamma, "1,8", kRefused},
        {&contrast, "-3.5", -35},    {&contrast, "20", 200},     {&contrast, "21", kRefused},
        {&sharpen, "", 10},          {&sharpen, "1.5", 15},      {&sharpen, "0", 0},
        {&sharpen, "-1", kRefused},
    };
    for (const Case& c : cases) {
        values = c.option->defaults;
        const Error refused = readValues(*c.option, c.text, values, "--x");
        EXPECT_EQ(!refused, c.held != kRefused)
            << c.option->name << " '" << c.text << "': " << refused.message;
        if (refused) {
            EXPECT_EQ(refused.kind, Error::Kind::kInvalidOptions);
        }
        if (c.held != kRefused) {
            EXPECT_EQ(values[0], c.held) << c.text;
            EXPECT_FALSE(readValues(*c.option, showValues(*c.option, values), values, "--x"));
            EXPECT_EQ(values[0], c.held) << "shown as " << showValues(*c.option, values);
        }
    }
    EXPECT_EQ(showNumber(180, 100), "1.8");
    EXPECT_EQ(showNumber(-35, 10), "-3.5");
    EXPECT_EQ(showNumber(5, 100), "0.05");
    EXPECT_EQ(showNumber(200, 1), "200");
}

TEST(PanelProfile, ReadsKeysAsTheCommandLineWritesThemAndNamesTheBadLine) {
    const PanelProfile good = readPanel(
        "# my 4.2 inch panel\n"
        "levels = 200, 150, 70, 15\n"  // spaces after commas are refused below
        "\n");
    EXPECT_EQ(good.error.message,
              "line 2: levels takes four greys 0-255, such as "
              "255,171,85,0, not '200, 150, 70, 15'");

    const PanelProfile profile = readPanel(
        "# my 4.2 inch panel\r\n"
        "levels = 200,150,70,15   # measured with zqi chart\n"
        "\n"
        "  gamma=1.8\n"
        "normalize = yes\n"
        "linear = no\n"
        "sharpen =\n"
        "dpi = 212.5\n"  // the viewing's two values as keys of their own
        "distance = 18\n"
        "dither = atkinson\n");
    ASSERT_FALSE(profile.error) << profile.error.message;
    EXPECT_EQ(profile.options.levels, (std::array<std::uint8_t, 4>{200, 150, 70, 15}));
    EXPECT_EQ(profile.options.gamma, 180);
    EXPECT_TRUE(profile.options.normalize);
    EXPECT_FALSE(profile.options.linear);
    EXPECT_EQ(profile.options.sharpen, kBareSharpen);
    EXPECT_EQ(profile.options.dither, DitherMethod::kAtkinson);
    EXPECT_EQ(profile.options.viewing, (std::array<std::int32_t, 2>{2125, 180}));
    EXPECT_EQ(profile.given.size(), 7u);
    // ... or as one, as zqi's --viewing writes it.
    EXPECT_EQ(readPanel("viewing = 100,9.5\n").options.viewing,
              (std::array<std::int32_t, 2>{1000, 95}));

    // The panel's size and format are kept, with their lines, for the program.
    const PanelProfile device = readPanel("levels = 200,150,70,15\npad = 800x480\nformat = raw\n");
    ASSERT_FALSE(device.error) << device.error.message;
    ASSERT_EQ(device.device.size(), 2u);
    EXPECT_EQ(device.device[0].key, "pad");
    EXPECT_EQ(device.device[0].value, "800x480");
    EXPECT_EQ(device.device[0].line, 2u);
    EXPECT_EQ(device.device[1].key, "format");
    EXPECT_EQ(device.device[1].value, "raw");

    const std::pair<const char*, const char*> bad[] = {
        {"levels = 1,2,3,4\ngama = 2\n", "line 2: unknown key 'gama' (keys: dither, "},
        {"\n\nlevels 200,150,70,15\n",
         "line 3: expected 'key = value', not 'levels 200,150,70,15'"},
        {"gamma = 2\ngamma = 1.5\n", "line 2: gamma is given twice"},
        {"dpi = 200\nviewing = 150,12\n", "line 2: viewing is given twice"},
        {"viewing = 150,12\ndistance = 20\n", "line 2: distance is given twice"},
        {"distance = 0\n",
         "line 1: distance takes a resolution and a distance from 1 to 2000, "
         "not '0'"},
        {"viewing = 150\n",
         "line 1: viewing takes a resolution and a distance from 1 to 2000, "
         "such as 150,12, not '150'"},
        {"gamma =\n", "line 1: gamma needs a value"},
        {"normalize = maybe\n", "line 1: normalize takes yes or no (1 or 0), not 'maybe'"},
        {"dither = fancy\n", "line 1: unknown dithering method 'fancy'"},
        {"gamma = 11\n", "line 1: gamma takes a gamma from 0.1 to 10, not '11'"},
        // What its own method would drop is a mistake in the profile.
        {"gamma = 1.8\ndither = ordered\n", "line 1: ordered takes no gamma"},
        {"fill = 800x480\npad = 800x480\n", "line 2: only one of fit, fill and pad"},
        {"format = png\nformat = raw\n", "line 2: format is given twice"},
        {"fit =\n", "line 1: fit needs a value"},
    };
    for (const auto& [text, message] : bad) {
        const PanelProfile refused = readPanel(text);
        EXPECT_EQ(refused.error.kind, Error::Kind::kInvalidOptions) << text;
        EXPECT_TRUE(refused.error.message.starts_with(message)) << refused.error.message;
        EXPECT_EQ(refused.error.message.find('\n'), std::string::npos);
    }
}

// A simulated panel shows the chart: each pixel reflects the light of its
// level's grey on that panel. For each middle level the mix chosen is the
// one whose mean linear light is nearest the solid patch's, as the eye
// averages a mix's dots from arm's length; the grey derived from that pick
// (from its label) is the panel's grey within 3 on charts of 320 x 240 and
// more, within 5 on smaller ones, whose dark mixes have few dots, and for
// greys less than 20 above black, where a dot more or less in a patch is a
// step of several greys. Panels of
// every white from 180 to 255, black from 0 to 30 and middle greys in steps
// of 7 and 9, wherever the chart's bands reach.
TEST(Chart, ASimulatedPanelReadsBackItsLevels) {
    const std::pair<std::int32_t, std::int32_t> sizes[] = {{320, 240},
                                                           {240, 320},
                                                           {800, 480},
                                                           {4096, 150},
                                                           {kChartMinLong, kChartMinShort},
                                                           {kChartMinShort, kChartMinLong},
                                                           {250, 122},
                                                           {128, 296}};
    for (const auto& [width, height] : sizes) {
        const Chart chart = makeChart(width, height);
        ASSERT_EQ(chart.levels.size(), static_cast<std::size_t>(width * height));
        // Each patch's share of each level, so that a panel's light over it
        // is a sum of four.
        std::vector<std::array<double, 4>> shares;
        for (const ChartPatch& patch : chart.patches) {
            std::array<double, 4> share{};
            for (std::int32_t y = patch.y; y < patch.y + patch.height; ++y)
                for (std::int32_t x = patch.x; x < patch.x + patch.width; ++x)
                    share[chart.levels[static_cast<std::size_t>(y * width + x)]] +=
                        1.0 / (patch.width * patch.height);
            shares.push_back(share);
            if (patch.level < 0) {
                EXPECT_GE(patch.width * patch.height, 100) << width << "x" << height;
            } else {
                EXPECT_NEAR(share[static_cast<std::size_t>(patch.level)], 1.0, 1e-9);
            }
        }
        const bool small = std::int64_t{width} * height < 320 * 240;
        int panels = 0, worst = 0;
        for (const int white : {255, 230, 200, 180}) {
            for (const int black : {0, 10, 30}) {
                for (int light = 100; light < white - 10; light += 7) {
                    for (int dark = black + 15; dark < light - 20; dark += 9) {
                        const std::array<int, 4> panel{white, light, dark, black};
                        const auto lightOf = [&](std::size_t patch) {
                            double sum = 0;
                            for (std::size_t l = 0; l < 4; ++l)
                                sum += shares[patch][l] * srgbToLinear(panel[l] / 255.0);
                            return sum;
                        };
                        for (const std::int32_t level : {1, 2}) {
                            // Where the panel's grey lies within the band.
                            const double grey = panel[static_cast<std::size_t>(level)];
                            const double f =
                                (srgbToLinear(grey / 255) - srgbToLinear(black / 255.0)) /
                                (srgbToLinear(white / 255.0) - srgbToLinear(black / 255.0));
                            const std::span<const double> mixes = chartMixes(level);
                            if (f < mixes.front() || f > mixes.back()) continue;
                            std::size_t solid = 0, pick = 0;
                            double best = 2;
                            std::size_t seen = 0;
                            for (std::size_t k = 0; k < chart.patches.size(); ++k) {
                                const ChartPatch& patch = chart.patches[k];
                                if (patch.level == level) solid = k;
                            }
                            for (std::size_t k = 0; k < chart.patches.size(); ++k) {
                                const ChartPatch& patch = chart.patches[k];
                                if (patch.band != level || patch.level >= 0) continue;
                                ++seen;
                                const double distance = std::abs(lightOf(k) - lightOf(solid));
                                if (distance < best) best = distance, pick = k;
                            }
                            ASSERT_EQ(seen, mixes.size());
                            const int found =
                                mixGrey(chart.patches[pick].white, static_cast<std::uint8_t>(white),
                                        static_cast<std::uint8_t>(black));
                            worst = std::max(worst, std::abs(found - static_cast<int>(grey)));
                            // The darkest greys sit where a few dots more or
                            // less make a step of several greys.
                            const int tolerance = small || grey - black < 20 ? 5 : 3;
                            EXPECT_NEAR(found, grey, tolerance)
                                << width << "x" << height << " level " << level << " of " << white
                                << "," << light << "," << dark << "," << black << " picked "
                                << mixLabel(chart.patches[pick].white);
                            ++panels;
                        }
                    }
                }
            }
        }
        // The bands reach nearly every panel of the sweep.
        EXPECT_GT(panels, 4000) << width << "x" << height;
        RecordProperty(std::to_string(width) + "x" + std::to_string(height),
                       "worst " + std::to_string(worst) + " of " + std::to_string(panels));
        EXPECT_LE(worst, 5);
    }
}

TEST(Chart, MixesAreLabelledWithTheirShareOfWhitePixels) {
    const Chart chart = makeChart(320, 240);
    for (const ChartPatch& patch : chart.patches) {
        std::size_t white = 0;
        for (std::int32_t y = patch.y; y < patch.y + patch.height; ++y)
            for (std::int32_t x = patch.x; x < patch.x + patch.width; ++x) {
                const std::uint8_t level = chart.levels[static_cast<std::size_t>(y * 320 + x)];
                if (patch.level >= 0) {
                    ASSERT_EQ(level, patch.level);
                } else {
                    ASSERT_TRUE(level == 0 || level == 3);
                    white += level == 0;
                }
            }
        if (patch.level < 0) {
            // The label, to a tenth of a percent, is the patch's fraction.
            EXPECT_NEAR(static_cast<double>(white) / (patch.width * patch.height), patch.white,
                        0.0005 + 1e-12);
        }
    }
    EXPECT_EQ(mixLabel(0.62), "62%");
    EXPECT_EQ(mixLabel(0.025), "2.5%");
    // Half white and half black on a panel of 255 and 0 is grey 188, not 128.
    EXPECT_EQ(mixGrey(0.5, 255, 0), 188);
    EXPECT_EQ(mixGrey(1, 200, 15), 200);
    EXPECT_EQ(mixGrey(0, 200, 15), 15);
}

}  // namespace
}  // namespace bmp2zqi
