// SPDX-License-Identifier: MIT
// The opt-in methods through the front door: tone kept over flat greys, level
// greys kept exactly, panel levels, linear light, strength, luminance, and
// the error diffusion checked against a plain model of the same rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "codec.h"
#include "pixels/dither.h"
#include "pixels/quality.h"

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

// The tone values dithered by one of the error diffusions, straight through
// the pixels' functions.
void ditherWith(DitherMethod method, const std::vector<std::int16_t>& tone, Bytes& levels,
                Area area, const ToneLevels& palette, std::int32_t strength) {
    const std::int32_t w = area.width, h = area.height;
    switch (method) {
        case DitherMethod::kFloydSteinberg:
            return floydSteinberg(tone, levels, w, h, palette, strength);
        case DitherMethod::kAtkinson:
            return atkinson(tone, levels, w, h, palette, strength);
        case DitherMethod::kOstromoukhov:
            return ostromoukhov(tone, levels, w, h, palette, strength);
        case DitherMethod::kZhouFang:
            return zhouFang(tone, levels, w, h, palette, strength);
        case DitherMethod::kJarvis:
            return wideKernel(WideKernel::kJarvis, tone, levels, w, h, palette, strength);
        case DitherMethod::kStucki:
            return wideKernel(WideKernel::kStucki, tone, levels, w, h, palette, strength);
        case DitherMethod::kSierra:
            return wideKernel(WideKernel::kSierra, tone, levels, w, h, palette, strength);
        case DitherMethod::kSierraLite:
            return wideKernel(WideKernel::kSierraLite, tone, levels, w, h, palette, strength);
        default:
            FAIL() << ditherName(method) << " does not diffuse error";
    }
}

// The largest difference between the input grey and the mean decoded grey
// over flat pictures of every grey from 0 to 255.
double worstToneError(DitherMethod method, Area area, const Levels& shown = kDefaultLevels) {
    EncodeOptions options{method};
    options.levels = shown;
    // The grey itself is kept when dithering sRGB values; the light, in
    // linear light, is InLinearLightWithLinear's.
    options.linear = false;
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

// The methods after Floyd-Steinberg that pass every error on.
constexpr DitherMethod kNewDiffusion[] = {DitherMethod::kOstromoukhov, DitherMethod::kZhouFang,
                                          DitherMethod::kJarvis,       DitherMethod::kStucki,
                                          DitherMethod::kSierra,       DitherMethod::kSierraLite};

TEST(ToneKept, OverFlatGreysWithTheNewDiffusionAtEveryWidth) {
    // Narrow pictures send the error that would leave the picture to the
    // neighbours that exist; a width of 1 has only the pixels below.
    for (const DitherMethod method : kNewDiffusion) {
        for (const Area area : {Area{1, 64}, Area{7, 64}, Area{8, 64}, Area{320, 64}}) {
            EXPECT_LE(worstToneError(method, area), 2)
                << ditherName(method) << " " << area.width << " x " << area.height;
        }
    }
}

TEST(ToneKept, TheNewDiffusionInThePanelsOwnGreys) {
    // Uneven steps: each interval between two levels gets its own place in
    // the tables of the variable-coefficient methods.
    const Levels panel = {230, 160, 80, 20};
    for (const DitherMethod method : kNewDiffusion)
        EXPECT_LE(worstToneError(method, {320, 64}, panel), 2) << ditherName(method);
}

TEST(ErrorDiffusion, TheNewMethodsPassOnEveryError) {
    // With full strength and tones well inside the levels' range, nothing is
    // dropped but what the very last pixel has no neighbour for: the sum of
    // the tone given equals the sum of the levels' tone written, within half
    // a step. A kernel whose shares fell short of the whole would lose a
    // little at each of the 51,000 pixels. Odd sizes put the edges at every
    // phase of the kernels.
    const ToneLevels palette = toneLevels(kDefaultLevels, false);
    const double halfStep = (palette.value[0] - palette.value[1]) / 2.0;
    for (const Area area : {Area{320, 160}, Area{1, 301}, Area{3, 97}, Area{97, 3}, Area{2, 2}}) {
        std::vector<std::int16_t> tone(static_cast<std::size_t>(area.width * area.height));
        std::mt19937 random(3);
        for (std::size_t i = 0; i < tone.size(); ++i) {
            const auto x = static_cast<std::int32_t>(i % static_cast<std::size_t>(area.width));
            tone[i] = static_cast<std::int16_t>(
                (40 + 170 * x / std::max(area.width - 1, 1)) * kToneStepsPerGrey + random() % 64);
        }
        const double given = std::accumulate(tone.begin(), tone.end(), 0.0);
        for (const DitherMethod method : kNewDiffusion) {
            Bytes levels(tone.size());
            ditherWith(method, tone, levels, area, palette, 100);
            double written = 0;
            for (const std::uint8_t level : levels) written += palette.value[level];
            EXPECT_LE(std::abs(given - written), halfStep)
                << ditherName(method) << " " << area.width << " x " << area.height;
        }
    }
}

TEST(ErrorDiffusion, TheNewMethodsGiveTheSameBytesEveryRun) {
    // Zhou and Fang's threshold noise comes from the pixel's place, not from
    // a generator with a state: the same picture gives the same levels in any
    // order of calls and on any machine (the page's test compares the
    // WebAssembly build with zqi's bytes). Its noise does change the result.
    const ToneLevels palette = toneLevels(kDefaultLevels, true);
    const Area area{61, 37};
    std::vector<std::int16_t> tone(static_cast<std::size_t>(area.width * area.height));
    std::mt19937 random(8);
    for (std::int16_t& t : tone) t = static_cast<std::int16_t>(random() % (kToneWhite + 1));
    for (const DitherMethod method : kNewDiffusion) {
        Bytes first(tone.size()), again(tone.size()), afterOthers(tone.size());
        ditherWith(method, tone, first, area, palette, 100);
        ditherWith(method, tone, again, area, palette, 100);
        for (const DitherMethod other : kNewDiffusion) {
            Bytes scratch(tone.size());
            ditherWith(other, tone, scratch, area, palette, 100);
        }
        ditherWith(method, tone, afterOthers, area, palette, 100);
        EXPECT_EQ(first, again) << ditherName(method);
        EXPECT_EQ(first, afterOthers) << ditherName(method);
    }
    Bytes plain(tone.size()), modulated(tone.size());
    ditherWith(DitherMethod::kOstromoukhov, tone, plain, area, palette, 100);
    ditherWith(DitherMethod::kZhouFang, tone, modulated, area, palette, 100);
    EXPECT_NE(plain, modulated);
}

// The mean light of `levels` shown as `shown` against that of `grey`, in greys.
double lightError(const Bytes& levels, const Levels& shown, std::uint8_t grey) {
    const auto [darkest, lightest] = std::minmax_element(shown.begin(), shown.end());
    double light = 0;
    for (const std::uint8_t level : levels) light += greyLight(shown[level]);
    light /= static_cast<double>(levels.size());
    // A panel cannot show light beyond its own darkest and lightest grey.
    return std::abs(light - greyLight(std::clamp(grey, *darkest, *lightest))) * 255;
}

TEST(ToneDependent, KeepsTheLightOfFlatGreysWithinOneGrey) {
    for (const Levels& panel : {kDefaultLevels, Levels{230, 160, 80, 20}}) {
        for (const Area area : {Area{7, 64}, Area{64, 64}, Area{320, 64}}) {
            double worst = 0;
            for (int grey = 0; grey < 256; ++grey) {
                EncodeOptions options{DitherMethod::kToneDependent};
                options.levels = panel;
                const Bytes picture =
                    flatPicture(area.width, area.height, static_cast<std::uint8_t>(grey));
                worst =
                    std::max(worst, lightError(levelsOf(picture, area.width, area.height, options),
                                               panel, static_cast<std::uint8_t>(grey)));
            }
            EXPECT_LE(worst, 1) << area.width << " x " << area.height << " in " << +panel[1];
        }
    }
}

TEST(ToneDependent, ItsTrainedTableSeesFlatGreysCloserThanFloydSteinberg) {
    // What the table was trained for: the eye's error on flat greys, in
    // linear light, below Floyd-Steinberg's with the same light.
    const ToneLevels palette = toneLevels(kDefaultLevels, true);
    const Kernel eye = nasanenKernel();
    constexpr std::int32_t kSide = 64;
    double logRatio = 0;
    int better = 0, greys = 0;
    for (int grey = 6; grey < 256; grey += 7) {
        const Bytes rgb(3 * kSide * kSide, static_cast<std::uint8_t>(grey));
        std::vector<std::int16_t> tone(kSide * kSide);
        toneValues(rgb, tone, true);
        const std::vector<double> light = sourceLight(rgb);
        Bytes a(tone.size()), b(tone.size());
        toneDependent(tone, a, kSide, kSide, palette);
        floydSteinberg(tone, b, kSide, kSide, palette);
        const double ea = filteredError(light, resultLight(a, kDefaultLevels), kSide, kSide, eye);
        const double eb = filteredError(light, resultLight(b, kDefaultLevels), kSide, kSide, eye);
        logRatio += std::log(ea / eb);
        better += ea < eb ? 1 : 0;
        ++greys;
    }
    // Less error on nearly every grey, about 4% on the whole.
    EXPECT_LT(std::exp(logRatio / greys), 0.98) << better << " of " << greys;
    EXPECT_GT(better, greys * 5 / 6);
}

TEST(ToneKept, AtkinsonLosesUpToAQuarterOfItsErrorByDesign) {
    // Atkinson passes on 6/8 of each error, so a flat grey's mean drifts by a
    // quarter of the mean error left at each pixel: at most 1/4 of half the
    // largest step between levels (86 / 8 = 10.75 greys with the defaults),
    // and well above the 2 that full error diffusion keeps.
    double worst = 0;
    for (const Area area : {Area{1, 64}, Area{7, 64}, Area{320, 64}}) {
        const double error = worstToneError(DitherMethod::kAtkinson, area);
        EXPECT_LE(error, 86.0 / 8) << area.width;
        worst = std::max(worst, error);
    }
    EXPECT_GT(worst, 5);
}

TEST(ToneKept, InThePanelsOwnGreys) {
    // A panel that shows neither full white nor full black: its own greys are
    // what the error is measured in, and greys beyond them come out flat.
    const Levels panel = {230, 160, 80, 20};
    EXPECT_LE(worstToneError(DitherMethod::kFloydSteinberg, {320, 64}, panel), 2);
    EXPECT_LE(worstToneError(DitherMethod::kBayer, {320, 8}, panel), 2);
    EXPECT_LE(worstToneError(DitherMethod::kBlueNoise, {64, 64}, panel), 3);
}

double linearLight(double grey) {
    const double v = grey / 255;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

TEST(ToneKept, InLinearLightWithLinear) {
    // With --linear the mean light of the decoded picture matches the
    // input's; dithering the encoded values instead makes mid greys too light.
    const Area area{320, 64};
    double worstLinear = 0, worstEncoded = 0;
    for (int grey = 0; grey < 256; grey += 5) {
        const Bytes picture = flatPicture(area.width, area.height, static_cast<std::uint8_t>(grey));
        for (const bool linear : {true, false}) {
            EncodeOptions options{DitherMethod::kFloydSteinberg};
            options.linear = linear;
            double light = 0;
            const Bytes levels = levelsOf(picture, area.width, area.height, options);
            for (const std::uint8_t level : levels) light += linearLight(kDefaultLevels[level]);
            const double error =
                std::abs(light / static_cast<double>(levels.size()) - linearLight(grey)) * 255;
            (linear ? worstLinear : worstEncoded) =
                std::max(linear ? worstLinear : worstEncoded, error);
        }
    }
    EXPECT_LE(worstLinear, 1);
    EXPECT_GT(worstEncoded, 5);
}

TEST(LevelGreys, StayExactWithEveryNewMethod) {
    // Line art drawn only in the panel's greys: no error arises, so every
    // pixel keeps its own level, whatever the method and terms.
    struct Case {
        Levels panel;
        bool linear;
    };
    const Case cases[] = {{kDefaultLevels, false},
                          {kDefaultLevels, true},
                          {{240, 150, 70, 10}, false},
                          {{240, 150, 70, 10}, true},
                          {{0, 85, 171, 255}, false}};
    const std::int32_t width = 37, height = 23;
    std::mt19937 random(5);
    Bytes index(static_cast<std::size_t>(width * height));
    for (std::uint8_t& level : index) level = static_cast<std::uint8_t>(random() % 4);
    for (const Case& c : cases) {
        Bytes picture(index.size());
        for (std::size_t i = 0; i < index.size(); ++i) picture[i] = c.panel[index[i]];
        for (const DitherMethod method :
             {DitherMethod::kFloydSteinberg, DitherMethod::kAtkinson, DitherMethod::kBayer,
              DitherMethod::kBlueNoise, DitherMethod::kOstromoukhov, DitherMethod::kZhouFang,
              DitherMethod::kJarvis, DitherMethod::kStucki, DitherMethod::kSierra,
              DitherMethod::kSierraLite}) {
            EncodeOptions options{method};
            options.levels = c.panel;
            options.linear = c.linear;
            Bytes levels = levelsOf(picture, width, height, options);
            // The last pixels the frame cannot hold decode as level 0.
            levels.resize(index.size() / 4 * 4);
            EXPECT_TRUE(std::equal(levels.begin(), levels.end(), index.begin()))
                << ditherName(method) << " levels " << int{c.panel[0]} << " linear " << c.linear;
        }
    }
}

TEST(Bayer, PatternStaysPutWhateverTheWidth) {
    // The matrix follows the picture's own column and row, so the same spot
    // gets the same threshold in pictures of any width.
    const ToneLevels palette = toneLevels(kDefaultLevels, false);
    std::vector<std::int16_t> narrow(8 * 8, 100 * kToneStepsPerGrey),
        wide(13 * 11, 100 * kToneStepsPerGrey);
    Bytes narrowOut(narrow.size()), wideOut(wide.size());
    bayer(narrow, narrowOut, 8, 8, palette);
    bayer(wide, wideOut, 13, 11, palette);
    for (std::size_t y = 0; y < 8; ++y) {
        for (std::size_t x = 0; x < 8; ++x) EXPECT_EQ(narrowOut[y * 8 + x], wideOut[y * 13 + x]);
    }
    EXPECT_NE(std::count(narrowOut.begin(), narrowOut.end(), narrowOut[0]), 64);
}

TEST(Strength, ZeroPassesNoErrorOn) {
    // With no error passed on, each pixel takes its nearest level, ties to
    // the lighter one: 128 lies as far from 171 as from 85.
    const Bytes greys = {0, 42, 43, 100, 128, 129, 212, 213, 255, 128, 128, 128};
    const Bytes nearest = {3, 3, 2, 2, 1, 1, 1, 0, 0, 1, 1, 1};
    // Zhou and Fang's moved threshold is the exception: it picks the farther
    // level now and then even without error.
    for (const DitherMethod method :
         {DitherMethod::kFloydSteinberg, DitherMethod::kAtkinson, DitherMethod::kOstromoukhov,
          DitherMethod::kJarvis, DitherMethod::kStucki, DitherMethod::kSierra,
          DitherMethod::kSierraLite}) {
        EncodeOptions options{method};
        options.linear = false;
        options.strength = 0;
        EXPECT_EQ(levelsOf(greys, 4, 3, options), nearest) << ditherName(method);
        options.strength = 100;
        EXPECT_NE(levelsOf(greys, 4, 3, options), nearest) << ditherName(method);
    }
}

TEST(Luminance, WeighsLinearLightByRec709) {
    // Primaries through the sRGB curve, weighted 0.2126, 0.7152, 0.0722, and
    // encoded back; greys keep their own value exactly.
    const auto encoded = [](double light) {
        const double v =
            light <= 0.0031308 ? light * 12.92 : 1.055 * std::pow(light, 1 / 2.4) - 0.055;
        return v * kToneWhite;
    };
    struct Case {
        std::uint8_t r, g, b;
        double light;
    };
    const Case cases[] = {
        {255, 0, 0, 0.2126},
        {0, 255, 0, 0.7152},
        {0, 0, 255, 0.0722},
        {200, 100, 50,
         0.2126 * linearLight(200) + 0.7152 * linearLight(100) + 0.0722 * linearLight(50)},
        {0, 0, 1, 0.0722 * linearLight(1)},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(toneValue(c.r, c.g, c.b, false), encoded(c.light), 1)
            << int{c.r} << int{c.g} << int{c.b};
        EXPECT_NEAR(toneValue(c.r, c.g, c.b, true), c.light * kToneWhite, 1)
            << int{c.r} << int{c.g} << int{c.b};
    }
    for (int grey = 0; grey < 256; ++grey) {
        const auto g = static_cast<std::uint8_t>(grey);
        EXPECT_EQ(toneValue(g, g, g, false), grey * kToneStepsPerGrey);
        EXPECT_NEAR(toneValue(g, g, g, true), linearLight(grey) * kToneWhite, 0.6);
    }
}

TEST(Options, RefusedWhereTheMethodCannotHonourThem) {
    using K = Error::Kind;
    struct Case {
        const char* name;
        EncodeOptions options;
        K kind;
    };
    const auto with = [](DitherMethod method, auto change) {
        EncodeOptions options{method};
        change(options);
        return options;
    };
    const auto levels = [](EncodeOptions& o) { o.levels = {250, 170, 90, 10}; };
    const auto linear = [](EncodeOptions& o) { o.linear = true; };
    const auto encodedValues = [](EncodeOptions& o) { o.linear = false; };
    const auto half = [](EncodeOptions& o) { o.strength = 50; };
    const Case cases[] = {
        {"ordered with levels", with(DitherMethod::kOrdered, levels), K::kInvalidOptions},
        {"diffuse in sRGB values", with(DitherMethod::kDiffuse, encodedValues), K::kInvalidOptions},
        {"none with strength", with(DitherMethod::kNone, half), K::kInvalidOptions},
        {"bayer with strength", with(DitherMethod::kBayer, half), K::kInvalidOptions},
        {"blue noise with strength", with(DitherMethod::kBlueNoise, half), K::kInvalidOptions},
        {"strength above 100",
         with(DitherMethod::kFloydSteinberg, [](EncodeOptions& o) { o.strength = 101; }),
         K::kInvalidOptions},
        {"negative strength",
         with(DitherMethod::kAtkinson, [](EncodeOptions& o) { o.strength = -1; }),
         K::kInvalidOptions},
        {"two equal levels",
         with(DitherMethod::kBayer,
              [](EncodeOptions& o) {
                  o.levels = {255, 85, 85, 0};
              }),
         K::kInvalidOptions},
        {"unknown method", with(static_cast<DitherMethod>(99), [](EncodeOptions&) {}),
         K::kInvalidOptions},
        {"bayer in linear light with levels",
         with(DitherMethod::kBayer,
              [&](EncodeOptions& o) {
                  levels(o);
                  linear(o);
              }),
         K::kNone},
        {"atkinson at half strength", with(DitherMethod::kAtkinson, half), K::kNone},
    };
    const Bytes grey(16, 100);
    for (const Case& c : cases) {
        const Encoded encoded = encode({grey, 4, 4, 0, PixelFormat::kGrey}, c.options);
        EXPECT_EQ(encoded.error.kind, c.kind) << c.name;
        EXPECT_EQ(encoded.file.empty(), c.kind != K::kNone) << c.name;
        EXPECT_EQ(encoded.error.message.empty(), c.kind == K::kNone) << c.name;
    }
}

// A plain model of the fixed-kernel error diffusions: every pixel in scan
// order takes its nearest level and hands its error out, by the kernel's
// weights, to the neighbours that exist, each share rounded halves up and the
// last one taking what is left. The error passed on is held within half the
// largest step between levels plus one grey. The wide kernels' weights are
// the published ones in 1/65536, the next pixel's (listed last) making up the
// whole.
struct Share {
    int dx, dy, weight;
};

Bytes modelDiffusion(const std::vector<std::int16_t>& tone, int width, int height,
                     const ToneLevels& palette, int strength, DitherMethod method) {
    const bool atkinson = method == DitherMethod::kAtkinson;
    // Rows run left to right: dx, dy, weight; then the weights' sum.
    const auto published = [&]() -> std::pair<std::vector<Share>, int> {
        switch (method) {
            case DitherMethod::kJarvis:
                return {{{-2, 1, 3},
                         {-1, 1, 5},
                         {0, 1, 7},
                         {1, 1, 5},
                         {2, 1, 3},
                         {-2, 2, 1},
                         {-1, 2, 3},
                         {0, 2, 5},
                         {1, 2, 3},
                         {2, 2, 1},
                         {2, 0, 5},
                         {1, 0, 7}},
                        48};
            case DitherMethod::kStucki:
                return {{{-2, 1, 2},
                         {-1, 1, 4},
                         {0, 1, 8},
                         {1, 1, 4},
                         {2, 1, 2},
                         {-2, 2, 1},
                         {-1, 2, 2},
                         {0, 2, 4},
                         {1, 2, 2},
                         {2, 2, 1},
                         {2, 0, 4},
                         {1, 0, 8}},
                        42};
            case DitherMethod::kSierra:
                return {{{-2, 1, 2},
                         {-1, 1, 4},
                         {0, 1, 5},
                         {1, 1, 4},
                         {2, 1, 2},
                         {-1, 2, 2},
                         {0, 2, 3},
                         {1, 2, 2},
                         {2, 0, 3},
                         {1, 0, 5}},
                        32};
            case DitherMethod::kSierraLite:
                return {{{-1, 1, 1}, {0, 1, 1}, {1, 0, 2}}, 4};
            default:
                return {{}, 0};
        }
    }();
    const auto roundHalfUp = [](std::int64_t a, std::int64_t b) {
        return static_cast<int>(std::floor((2.0 * static_cast<double>(a) + static_cast<double>(b)) /
                                           (2.0 * static_cast<double>(b))));
    };
    const auto [low, high] = std::minmax_element(palette.value.begin(), palette.value.end());
    std::vector<std::vector<int>> value(static_cast<std::size_t>(height),
                                        std::vector<int>(static_cast<std::size_t>(width)));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            value[y][x] =
                std::clamp<int>(tone[static_cast<std::size_t>(y * width + x)], *low, *high);
    Bytes out(tone.size());
    const std::int64_t scale = (std::int64_t{strength} * 65536 + 50) / 100;
    for (int y = 0; y < height; ++y) {
        const int step = atkinson || y % 2 == 0 ? 1 : -1;
        for (int i = 0; i < width; ++i) {
            const int x = step > 0 ? i : width - 1 - i;
            const int v = value[y][x];
            int best = 0;
            for (int k = 1; k < 4; ++k) {
                const int d = std::abs(palette.value[k] - v),
                          bestD = std::abs(palette.value[best] - v);
                if (d < bestD || (d == bestD && palette.value[k] > palette.value[best])) best = k;
            }
            out[static_cast<std::size_t>(y * width + x)] = static_cast<std::uint8_t>(best);
            std::array<std::int32_t, 4> sorted = palette.value;
            std::sort(sorted.begin(), sorted.end());
            const int limit =
                std::max({sorted[1] - sorted[0], sorted[2] - sorted[1], sorted[3] - sorted[2]}) /
                    2 +
                kToneStepsPerGrey;
            int passed = std::clamp(
                static_cast<int>(((v - palette.value[best]) * scale + 32768) >> 16), -limit, limit);
            std::vector<Share> kernel;
            if (atkinson) {
                passed = 6 * roundHalfUp(passed, 8);
                kernel = {{1, 0, 1}, {2, 0, 1}, {-1, 1, 1}, {0, 1, 1}, {1, 1, 1}, {0, 2, 1}};
            } else if (published.second != 0) {
                int rest = 65536;
                for (const Share& s : published.first) {
                    const int weight =
                        kernel.size() + 1 < published.first.size()
                            ? (s.weight * 65536 + published.second / 2) / published.second
                            : rest;
                    rest -= weight;
                    kernel.push_back({s.dx * step, s.dy, weight});
                }
            } else {
                kernel = {{step, 0, 7}, {-step, 1, 3}, {0, 1, 5}, {step, 1, 1}};
            }
            std::erase_if(kernel, [&](const Share& s) {
                return x + s.dx < 0 || x + s.dx >= width || y + s.dy >= height;
            });
            int total = 0;
            for (const Share& s : kernel) total += s.weight;
            int left = passed;
            for (std::size_t k = 0; k < kernel.size(); ++k) {
                const int share = k + 1 == kernel.size()
                                      ? left
                                      : roundHalfUp(std::int64_t{passed} * kernel[k].weight, total);
                left -= share;
                value[y + kernel[k].dy][x + kernel[k].dx] += share;
            }
        }
    }
    return out;
}

TEST(ErrorDiffusion, MatchesThePlainModelAtEverySize) {
    struct Setting {
        Levels panel;
        bool linear;
        int strength;
    };
    const Setting settings[] = {{kDefaultLevels, false, 100},
                                {{230, 160, 80, 20}, false, 60},
                                {kDefaultLevels, true, 100},
                                {{0, 100, 180, 255}, false, 100}};
    const Area areas[] = {{1, 1},  {1, 9},  {2, 3},   {3, 2},   {4, 4},  {5, 7},
                          {3, 11}, {17, 9}, {40, 11}, {320, 3}, {64, 64}};
    std::mt19937 random(11);
    for (const Setting& setting : settings) {
        const ToneLevels palette = toneLevels(setting.panel, setting.linear);
        for (const Area area : areas) {
            std::vector<std::int16_t> tone(static_cast<std::size_t>(area.width * area.height));
            for (std::int16_t& t : tone) t = static_cast<std::int16_t>(random() % (kToneWhite + 1));
            for (const DitherMethod method :
                 {DitherMethod::kFloydSteinberg, DitherMethod::kAtkinson, DitherMethod::kJarvis,
                  DitherMethod::kStucki, DitherMethod::kSierra, DitherMethod::kSierraLite}) {
                Bytes levels(tone.size());
                ditherWith(method, tone, levels, area, palette, setting.strength);
                EXPECT_EQ(levels, modelDiffusion(tone, area.width, area.height, palette,
                                                 setting.strength, method))
                    << ditherName(method) << " " << area.width << " x " << area.height
                    << " strength " << setting.strength << " linear " << setting.linear;
            }
        }
    }
}

TEST(BlueNoise, MapHoldsEveryRankOnceSpreadEvenly) {
    std::vector<int> seen(kBlueNoiseSide * kBlueNoiseSide, 0);
    for (const std::uint16_t rank : kBlueNoise) ++seen.at(rank);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), kBlueNoiseSide * kBlueNoiseSide);
    // Blue noise has no clumps and no holes: every 8 x 8 window (wrapping
    // round, as the map tiles) holds close to its share of the dots of any
    // threshold. White noise strays three times as far.
    for (const int dots : {512, 1024, 2048, 3072}) {
        const int expected = dots / 64;
        int fewest = 64, most = 0;
        for (int wy = 0; wy < kBlueNoiseSide; ++wy) {
            for (int wx = 0; wx < kBlueNoiseSide; ++wx) {
                int count = 0;
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x)
                        count += kBlueNoise[((wy + y) % 64) * 64 + (wx + x) % 64] < dots;
                fewest = std::min(fewest, count);
                most = std::max(most, count);
            }
        }
        EXPECT_GE(fewest, expected - 5) << dots;
        EXPECT_LE(most, expected + 5) << dots;
    }
}

// A plain PGM (P2) of tests/data: its greys, top row first.
Bytes readPgm(const std::string& path, std::int32_t& width, std::int32_t& height) {
    std::ifstream in(path);
    std::string magic, line;
    std::getline(in, magic);
    while (in.peek() == '#') std::getline(in, line);
    int maxGrey = 0;
    in >> width >> height >> maxGrey;
    Bytes grey(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (std::uint8_t& g : grey) {
        int value = 0;
        in >> value;
        g = static_cast<std::uint8_t>(value);
    }
    EXPECT_TRUE(magic == "P2" && maxGrey == 255 && in) << path;
    return grey;
}

TEST(Adaptive, KeepsTheLightOfFlatGreysWithinAGrey) {
    // Flat patches are dithered in linear light as Floyd-Steinberg does, or
    // take a level they lie within a grey of light of.
    for (const Area area : {Area{64, 64}, Area{7, 40}, Area{320, 8}}) {
        double worst = 0;
        for (int grey = 0; grey < 256; ++grey) {
            const Bytes picture =
                flatPicture(area.width, area.height, static_cast<std::uint8_t>(grey));
            const Bytes levels =
                levelsOf(picture, area.width, area.height, {DitherMethod::kAdaptive});
            double light = 0;
            // The last pixels the frame cannot hold decode as level 0.
            const std::size_t held = levels.size() / 4 * 4;
            for (std::size_t i = 0; i < held; ++i) light += linearLight(kDefaultLevels[levels[i]]);
            worst = std::max(worst,
                             std::abs(light / static_cast<double>(held) - linearLight(grey)) * 255);
        }
        EXPECT_LE(worst, 1) << area.width << " x " << area.height;
    }
}

TEST(Adaptive, KeepsTheEdgesOfALineOfTextSharp) {
    // Grey 90 text on a grey 240 card, as a browser draws it with
    // anti-aliased edges. The card is dithered where it is open, but around
    // the letters it takes its own level (white) and the letters' cores
    // theirs (grey 85): no dots beside them, no black specks in their edges.
    // Floyd-Steinberg spreads the card's error into dots next to the letters
    // and breaks their strokes.
    std::int32_t width = 0, height = 0;
    const Bytes text = readPgm(std::string(GOLDEN_DIR) + "/../text-line.pgm", width, height);
    const auto at = [&](std::int32_t x, std::int32_t y) {
        return text[static_cast<std::size_t>(y * width + x)];
    };
    // Pixels of the card within two pixels of a letter's ink (grey 200 or
    // darker; fainter edge pixels barely show).
    std::vector<bool> margin(text.size(), false);
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            if (at(x, y) > 200) continue;
            for (std::int32_t v = std::max(0, y - 2); v <= std::min(height - 1, y + 2); ++v)
                for (std::int32_t u = std::max(0, x - 2); u <= std::min(width - 1, x + 2); ++u)
                    if (at(u, v) == 240) margin[static_cast<std::size_t>(v * width + u)] = true;
        }
    }
    const auto faults = [&](EncodeOptions options) {
        const Bytes levels = levelsOf(text, width, height, options);
        int count = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const bool letter = text[i] != 240;
            if (letter && levels[i] == 3) ++count;          // a speck darker than the text
            if (text[i] <= 100 && levels[i] != 2) ++count;  // a letter's core broken
            if (margin[i] && levels[i] != 0) ++count;       // a dot beside a letter
        }
        return count;
    };
    EXPECT_EQ(faults({DitherMethod::kAdaptive}), 0);
    EXPECT_GT(faults({DitherMethod::kFloydSteinberg}), 20);
}

TEST(DefaultMethod, KeepsTheStrokesOfALineOfTextWhole) {
    // Grey 90 text on a grey 240 card, as chromium draws it with
    // anti-aliased edges. A pixel that takes a level beyond the two around
    // its own grey is a speck, which the eye (and tesseract) takes for part
    // of a stroke: a black dot in a grey letter, a dark one in the card. And
    // a letter's core (grey 100 or darker) should take the letters' own
    // level, grey 85, so that the strokes stay whole. Floyd-Steinberg hands
    // the card's and the rims' error on into the strokes: black specks in
    // them and a third of the cores broken.
    std::int32_t width = 0, height = 0;
    const Bytes text = readPgm(std::string(GOLDEN_DIR) + "/../text-line.pgm", width, height);
    const auto around = [](std::uint8_t grey, std::uint8_t level) {
        const std::uint8_t shown = kDefaultLevels[level];
        for (const std::uint8_t other : kDefaultLevels)
            if (other > std::min(grey, shown) && other < std::max(grey, shown)) return false;
        return true;
    };
    struct Faults {
        int specks = 0, broken = 0, cores = 0;
    };
    const auto faults = [&](DitherMethod method) {
        const Bytes levels = levelsOf(text, width, height, {method});
        Faults f;
        for (std::size_t i = 0; i < text.size(); ++i) {
            f.specks += around(text[i], levels[i]) ? 0 : 1;
            if (text[i] > 100) continue;
            ++f.cores;
            f.broken += kDefaultLevels[levels[i]] != 85 ? 1 : 0;
        }
        return f;
    };
    const Faults ours = faults(kDefaultDither);
    EXPECT_EQ(ours.specks, 0);
    EXPECT_LE(ours.broken * 10, ours.cores);
    const Faults floyd = faults(DitherMethod::kFloydSteinberg);
    EXPECT_GT(floyd.specks, 20);
    EXPECT_GT(floyd.broken * 4, floyd.cores);
}

TEST(Adaptive, TextNeverVanishesIntoItsCard) {
    // Text and card whose greys share a nearest level (130 and 200 both go
    // to 171): the farther of them moves a level, so the letters still show.
    const std::int32_t width = 24, height = 12;
    Bytes picture(static_cast<std::size_t>(width * height), 200);
    for (std::int32_t y = 3; y < 9; ++y)
        for (const std::int32_t x : {5, 6, 11, 12, 17})
            picture[static_cast<std::size_t>(y * width + x)] = 130;
    const Bytes levels = levelsOf(picture, width, height, {DitherMethod::kAdaptive});
    for (std::size_t i = 0; i < picture.size(); ++i) {
        if (picture[i] == 130) {
            EXPECT_EQ(levels[i], 2) << i;
        } else if (levels[i] == 2) {
            ADD_FAILURE() << "the card took the letters' level at " << i;
        }
    }
}

}  // namespace
}  // namespace bmp2zqi
