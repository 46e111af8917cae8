// SPDX-License-Identifier: MIT
// Colour error diffusion against grey Floyd-Steinberg on the same 800 x 480
// picture, per pixel: the grey method alone (its tone values made before the
// clock starts) and with the making of its tone values, and the colour
// method from sRGB bytes, for a three-ink and a six-ink palette.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "pixels/colour.h"
#include "pixels/colour_search.h"
#include "pixels/dither.h"
#include "pixels/palette.h"

namespace {

using namespace bmp2zqi;

constexpr std::int32_t kWidth = 800, kHeight = 480;
constexpr std::int64_t kPixels = std::int64_t{kWidth} * kHeight;

// Smooth hues over the picture with a fine texture, so that every ink is
// chosen somewhere and the choice is never the same for long.
const std::vector<std::uint8_t>& picture() {
    static const std::vector<std::uint8_t> rgb = [] {
        std::vector<std::uint8_t> out;
        for (std::int32_t y = 0; y < kHeight; ++y) {
            for (std::int32_t x = 0; x < kWidth; ++x) {
                const double u = x / double{kWidth}, v = y / double{kHeight};
                const double texture = 20 * std::sin(x * 0.9) * std::cos(y * 1.3);
                const auto channel = [&](double phase) {
                    const double value =
                        127.5 + 110 * std::sin(6.28 * (u + phase)) * std::cos(3.14 * v) + texture;
                    return static_cast<std::uint8_t>(
                        std::lround(std::fmin(255, std::fmax(0, value))));
                };
                out.insert(out.end(), {channel(0), channel(0.33), channel(0.67)});
            }
        }
        return out;
    }();
    return rgb;
}

void count(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * kPixels);
}

void BM_greyFloydSteinberg(benchmark::State& state) {
    const bool withTone = state.range(0) != 0;
    std::vector<std::int16_t> tone(kPixels);
    toneValues(picture(), tone, true);
    const ToneLevels palette = toneLevels(kDefaultLevels, true);
    std::vector<std::uint8_t> levels(kPixels);
    for (auto _ : state) {
        if (withTone) toneValues(picture(), tone, true);
        floydSteinberg(tone, levels, kWidth, kHeight, palette);
        benchmark::DoNotOptimize(levels.data());
    }
    state.SetLabel(withTone ? "with tone values" : "method alone");
    count(state);
}

void BM_colourFloydSteinberg(benchmark::State& state) {
    const Palette& palette = *findPalette(state.range(0) == 0 ? "bwr" : "spectra6");
    const std::vector<Rgb> inks = palette.colours(false);
    for (auto _ : state) {
        std::vector<std::uint8_t> out =
            ditherColours(picture(), kWidth, kHeight, inks, ColourMethod::kFloydSteinberg);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(palette.name);
    count(state);
}

// Colour search from its start (the diffusion, made before the clock starts),
// with its check against S-CIELAB: the goal is 2 s for 800 x 480.
void BM_colourSearch(benchmark::State& state) {
    const Palette& palette = *findPalette(state.range(0) == 0 ? "bwr" : "spectra6");
    const std::vector<Rgb> inks = palette.colours(false);
    const std::vector<std::uint8_t> start =
        ditherColours(picture(), kWidth, kHeight, inks, ColourMethod::kFloydSteinberg);
    for (auto _ : state) {
        std::vector<std::uint8_t> out = start;
        colourSearch(picture(), kWidth, kHeight, inks, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(palette.name);
    count(state);
}

}  // namespace

BENCHMARK(BM_greyFloydSteinberg)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_colourFloydSteinberg)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_colourSearch)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_MAIN();
