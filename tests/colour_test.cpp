// SPDX-License-Identifier: MIT
// Palettes (the built-ins and a user's list), the colour arithmetic the
// methods rest on, and the methods on flat patches: the light the eye
// averages must come out as the source's, and a colour the inks cannot reach
// must not spill into its neighbours.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "format/zqi_format.h"
#include "pixels/colour.h"
#include "pixels/colour_search.h"
#include "pixels/palette.h"
#include "pixels/scielab.h"

namespace bmp2zqi {
namespace {

TEST(Palette, ParsesAUsersList) {
    struct Case {
        const char* text;
        std::size_t inks;  // 0: refused
        const char* message;
    };
    const Case cases[] = {
        {"#000000,#FFFFFF", 2, ""},
        {" #000000 , #ffffff,#FF0000 ", 3, ""},
        {"#000000,#FFFFFF,#FF0000,#FFFF00,#0000FF", 5, ""},
        {"", 0, "'' is not a colour"},
        {"#000000", 0, "at least two colours"},
        {"#000000,", 0, "'' is not a colour"},
        {"#00000,#FFFFFF", 0, "'#00000' is not a colour"},
        {"#0000000,#FFFFFF", 0, "'#0000000' is not a colour"},
        {"#00G000,#FFFFFF", 0, "'#00G000' is not a colour"},
        {"000000,#FFFFFF", 0, "'000000' is not a colour"},
        {"#000000,#FFFFFF,#000000", 0, "#000000 is named twice"},
        {"#000000,#FFFFFF,#FfFfFf", 0, "#FfFfFf is named twice"},
    };
    for (const Case& c : cases) {
        const ParsedPalette parsed = parsePalette(c.text);
        if (c.inks == 0) {
            EXPECT_EQ(parsed.error.kind, Error::Kind::kInvalidOptions) << c.text;
            EXPECT_NE(parsed.error.message.find(c.message), std::string::npos)
                << c.text << ": " << parsed.error.message;
            continue;
        }
        ASSERT_FALSE(parsed.error) << c.text << ": " << parsed.error.message;
        EXPECT_EQ(parsed.palette.inks.size(), c.inks) << c.text;
        for (std::size_t i = 0; i < parsed.palette.inks.size(); ++i) {
            EXPECT_EQ(parsed.palette.inks[i].code, i);
            // A user's colours are what they measured on their panel.
            EXPECT_EQ(parsed.palette.colours(true)[i], parsed.palette.colours(false)[i]);
        }
        EXPECT_EQ(parsed.palette.layout, c.inks <= 4 ? InkLayout::kCrumbs : InkLayout::kNibbles);
    }
    EXPECT_EQ(parsePalette(" #000000 , #ffffff,#FF0000 ").palette.inks[1].nominal,
              (Rgb{255, 255, 255}));
    // Sixteen colours fit 4-bit codes; a seventeenth does not.
    std::string list;
    for (int i = 0; i < 17; ++i) {
        char colour[9];
        std::snprintf(colour, sizeof colour, "#%02X0000,", i * 15);
        list += colour;
    }
    list.pop_back();
    EXPECT_NE(parsePalette(list).error.message.find("at most 16 colours"), std::string::npos);
    list.resize(list.rfind(','));
    EXPECT_EQ(parsePalette(list).palette.inks.size(), 16U);
}

TEST(Palette, BuiltinsHaveDistinctInksAndTheirDriversCodes) {
    const std::set<std::string> names = {"bw", "grey4", "bwr", "bwy", "bwry", "spectra6", "acep7"};
    std::set<std::string> seen;
    for (const Palette& palette : builtinPalettes()) {
        seen.insert(palette.name);
        EXPECT_EQ(findPalette(palette.name), &palette);
        std::set<std::uint8_t> codes;
        std::vector<Rgb> colours = palette.colours(false);
        for (const Ink& ink : palette.inks) codes.insert(ink.code);
        EXPECT_EQ(codes.size(), palette.inks.size()) << palette.name;
        for (std::size_t i = 0; i < colours.size(); ++i)
            for (std::size_t j = i + 1; j < colours.size(); ++j)
                EXPECT_FALSE(colours[i] == colours[j]) << palette.name << " " << i << " " << j;
        const std::size_t limit = palette.layout == InkLayout::kPlanes    ? 3
                                  : palette.layout == InkLayout::kNibbles ? 16
                                                                          : 4;
        EXPECT_LE(palette.inks.size(), limit) << palette.name;
        EXPECT_LT(*codes.rbegin(), limit == 3 ? 3 : limit) << palette.name;
        EXPECT_EQ(palette.grey(), palette.layout == InkLayout::kLevels) << palette.name;
    }
    EXPECT_EQ(seen, names);
    EXPECT_EQ(findPalette("spectra7"), nullptr);
    // The greys are the level table's, coded by level index.
    for (const char* name : {"bw", "grey4"})
        for (const Ink& ink : findPalette(name)->inks)
            EXPECT_EQ(ink.nominal.r, kLevelGreys[ink.code]);
    // Spectra 6's driver skips code 4; the measured colours replace the nominal ones.
    const Palette& spectra = *findPalette("spectra6");
    std::vector<int> codes;
    for (const Ink& ink : spectra.inks) codes.push_back(ink.code);
    EXPECT_EQ(codes, (std::vector<int>{0, 1, 2, 3, 5, 6}));
    EXPECT_EQ(spectra.colours(true)[1], (Rgb{161, 164, 165}));
    EXPECT_EQ(spectra.colours(false)[1], (Rgb{255, 255, 255}));
    // Without a measured value the nominal one stands.
    EXPECT_EQ(findPalette("bwr")->colours(true), findPalette("bwr")->colours(false));
}

TEST(ColourArithmetic, CubeRootAndTheColourSpaces) {
    for (const double v : {27.0, 0.125, -8.0, 1e-300, 3e300, 0.5, 2.0, 1e-5}) {
        EXPECT_NEAR(cubeRoot(v), std::cbrt(v), std::abs(std::cbrt(v)) * 4e-16) << v;
    }
    EXPECT_EQ(cubeRoot(27.0), 3.0);
    EXPECT_EQ(cubeRoot(0.0), 0.0);
    // OKLab: white is L 1 without chroma; CIELAB of sRGB's primaries as
    // published for D65 (Lindbloom's calculator gives 53.24, 80.09, 67.20 for red).
    const Lab white = oklab({1, 1, 1});
    EXPECT_NEAR(white.l, 1, 1e-4);
    EXPECT_NEAR(white.a, 0, 1e-4);
    EXPECT_NEAR(white.b, 0, 1e-4);
    const Lab red = cielab(toXyz(toLinear({255, 0, 0})));
    EXPECT_NEAR(red.l, 53.24, 0.01);
    EXPECT_NEAR(red.a, 80.09, 0.01);
    EXPECT_NEAR(red.b, 67.20, 0.01);
    const Lab grey = cielab(toXyz(toLinear({119, 119, 119})));
    EXPECT_NEAR(grey.l, 50.03, 0.01);
    EXPECT_NEAR(grey.a, 0, 1e-3);
    EXPECT_EQ(byteToLinear(0), 0);
    EXPECT_EQ(byteToLinear(255), 1);
}

// The mean linear light of a flat patch's result, per channel.
LinearRgb meanLight(const std::vector<std::uint8_t>& indices, const std::vector<Rgb>& inks) {
    LinearRgb sum;
    for (const std::uint8_t i : indices) {
        const LinearRgb c = toLinear(inks[i]);
        sum.r += c.r;
        sum.g += c.g;
        sum.b += c.b;
    }
    const auto n = static_cast<double>(indices.size());
    return {sum.r / n, sum.g / n, sum.b / n};
}

std::vector<std::uint8_t> flat(Rgb colour, std::int32_t side) {
    std::vector<std::uint8_t> rgb;
    for (std::int32_t i = 0; i < side * side; ++i)
        rgb.insert(rgb.end(), {colour.r, colour.g, colour.b});
    return rgb;
}

TEST(ColourMethods, FlatPatchesKeepTheirLight) {
    // Colours each palette can mix: for the greys a grey, for the others a
    // mix of two of their inks in linear light.
    struct Case {
        const char* palette;
        Rgb colour;
    };
    const Case cases[] = {
        {"bw", {119, 119, 119}},    {"grey4", {200, 200, 200}},  {"grey4", {40, 40, 40}},
        {"bwr", {188, 0, 0}},       {"bwr", {255, 188, 188}},    {"bwy", {188, 188, 0}},
        {"bwry", {255, 188, 0}},    {"spectra6", {0, 188, 188}}, {"spectra6", {99, 99, 160}},
        {"acep7", {210, 160, 120}}, {"acep7", {30, 30, 30}},
    };
    constexpr std::int32_t kSide = 64;
    for (const Case& c : cases) {
        {
            const std::vector<Rgb> inks = findPalette(c.palette)->colours(false);
            const std::vector<std::uint8_t> source = flat(c.colour, kSide);
            for (const ColourMethod method :
                 {ColourMethod::kFloydSteinberg, ColourMethod::kBayer, ColourMethod::kBlueNoise}) {
                const std::vector<std::uint8_t> out =
                    ditherColours(source, kSide, kSide, inks, method);
                const LinearRgb want = toLinear(c.colour);
                const LinearRgb got = meanLight(out, inks);
                const double tolerance = method == ColourMethod::kFloydSteinberg ? 0.004 : 0.012;
                EXPECT_NEAR(got.r, want.r, tolerance)
                    << c.palette << " " << static_cast<int>(method);
                EXPECT_NEAR(got.g, want.g, tolerance)
                    << c.palette << " " << static_cast<int>(method);
                EXPECT_NEAR(got.b, want.b, tolerance)
                    << c.palette << " " << static_cast<int>(method);
            }
        }
    }
}

TEST(ColourMethods, AColourTheInksCannotReachStaysInItsPlace) {
    // Left the source's white, far lighter than the measured panel's white
    // (161, 164, 165); right a grey the inks mix well. From three pixels past
    // the border the grey must come out as it does alone: the white's error,
    // which no ink can pay back, must not pour into it.
    constexpr std::int32_t kWidth = 96, kHeight = 64;
    const std::vector<Rgb> inks = findPalette("spectra6")->colours(true);
    std::vector<std::uint8_t> both, grey;
    for (std::int32_t y = 0; y < kHeight; ++y) {
        for (std::int32_t x = 0; x < kWidth; ++x) {
            const std::uint8_t v = x < kWidth / 2 ? 255 : 119;
            both.insert(both.end(), {v, v, v});
            grey.insert(grey.end(), {119, 119, 119});
        }
    }
    const std::vector<std::uint8_t> mixed =
        ditherColours(both, kWidth, kHeight, inks, ColourMethod::kFloydSteinberg);
    const std::vector<std::uint8_t> alone =
        ditherColours(grey, kWidth, kHeight, inks, ColourMethod::kFloydSteinberg);
    const auto rightLight = [&](const std::vector<std::uint8_t>& indices) {
        std::vector<std::uint8_t> part;
        for (std::int32_t y = 0; y < kHeight; ++y)
            for (std::int32_t x = kWidth / 2 + 3; x < kWidth; ++x)
                part.push_back(indices[static_cast<std::size_t>(y * kWidth + x)]);
        return meanLight(part, inks);
    };
    const LinearRgb a = rightLight(mixed), b = rightLight(alone);
    EXPECT_NEAR(a.r, b.r, 0.005);
    EXPECT_NEAR(a.g, b.g, 0.005);
    EXPECT_NEAR(a.b, b.b, 0.005);
}

TEST(ColourMethods, BayerSpreadsAMixOverEachAlignedBlock) {
    // Two inks: an aligned 8 x 8 block holds as many whites as the mix of 64
    // the grey asks for, whatever the block.
    const std::vector<Rgb> inks = findPalette("bw")->colours(false);
    for (const std::uint8_t g : {20, 60, 119, 188, 240}) {
        const std::vector<std::uint8_t> out =
            ditherColours(flat({g, g, g}, 32), 32, 32, inks, ColourMethod::kBayer);
        const double want = byteToLinear(g) * 64;
        for (std::int32_t by = 0; by < 32; by += 8) {
            for (std::int32_t bx = 0; bx < 32; bx += 8) {
                int whites = 0;
                for (std::int32_t y = by; y < by + 8; ++y)
                    for (std::int32_t x = bx; x < bx + 8; ++x)
                        whites += out[static_cast<std::size_t>(y * 32 + x)] == 0;
                EXPECT_LE(std::abs(whites - want), 0.5) << int(g);
            }
        }
    }
}

TEST(ColourSearch, LowersTheEyesErrorFromTheDiffusionAndNeverRaisesIt) {
    // Every hue across, mid to light down; a dark picture, where the model's
    // weights (taken at the mean colour) misjudge CIELAB's curve, and three
    // inks for colours most of which they cannot mix: there the search may
    // not help, but its result is never further off than its start.
    constexpr std::int32_t kWidth = 72, kHeight = 48;
    struct Case {
        const char* palette;
        double scale;  // of the ramp's light: 1, or a dark picture
        bool lower;    // the search must lower the error by a tenth
    };
    const Case cases[] = {{"spectra6", 1, true},
                          {"bwr", 1, false},
                          {"acep7", 1, true},
                          {"spectra6", 0.2, false},
                          {"bwry", 0.2, false}};
    for (const Case& c : cases) {
        std::vector<std::uint8_t> rgb;
        for (std::int32_t y = 0; y < kHeight; ++y) {
            for (std::int32_t x = 0; x < kWidth; ++x) {
                for (std::int32_t k = 0; k < 3; ++k) {
                    const double wave =
                        0.5 + 0.5 * std::cos(6.2832 * (x / double{kWidth} - k / 3.0));
                    rgb.push_back(static_cast<std::uint8_t>(std::lround(
                        255 * c.scale * (0.4 + 0.6 * wave) * (y + kHeight) / (2 * kHeight))));
                }
            }
        }
        const std::vector<Rgb> inks = findPalette(c.palette)->colours(false);
        const std::vector<std::uint8_t> start =
            ditherColours(rgb, kWidth, kHeight, inks, ColourMethod::kFloydSteinberg);
        const std::vector<std::uint8_t> searched =
            ditherColours(rgb, kWidth, kHeight, inks, ColourMethod::kSearch);
        EXPECT_EQ(searched, ditherColours(rgb, kWidth, kHeight, inks, ColourMethod::kSearch))
            << c.palette << ": the same inks each time";
        const double before = scielab(rgb, inkPicture(start, inks), kWidth, kHeight).meanDeltaE;
        const double after = scielab(rgb, inkPicture(searched, inks), kWidth, kHeight).meanDeltaE;
        EXPECT_LE(after, before) << c.palette << " x" << c.scale;
        if (c.lower) {
            EXPECT_LT(after, 0.9 * before) << c.palette;
        }
    }
    // A start the search cannot better is kept as it is.
    const std::vector<Rgb> inks = findPalette("spectra6")->colours(false);
    const std::vector<std::uint8_t> red = flat({255, 0, 0}, 16);
    std::vector<std::uint8_t> indices(16 * 16, 3);
    colourSearch(red, 16, 16, inks, indices);
    EXPECT_EQ(indices, std::vector<std::uint8_t>(16 * 16, 3));
}

}  // namespace
}  // namespace bmp2zqi
