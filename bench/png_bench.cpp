// SPDX-License-Identifier: MIT
// Writing zqi's PNGs: the 2-bit level PNG (--format png) and the 8-bit
// preview of a photo-like 768 x 480 picture dithered by Floyd-Steinberg, the
// size of an 800 x 480 panel's fit of a 3:2 photo. The levels are made
// before the clock starts. The counter `bytes` is the file's size.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "codec.h"
#include "io/png_file.h"
#include "pictures.h"

namespace {

using namespace bmp2zqi;

constexpr std::int32_t kWidth = 768, kHeight = 480;

const Dithered& dithered() {
    static const Dithered levels = [] {
        static const pictures::Pixels rgb = pictures::photo(kWidth, kHeight);
        return ditherPicture({rgb, kWidth, kHeight, 0, PixelFormat::kRgb},
                             {.dither = DitherMethod::kFloydSteinberg});
    }();
    return levels;
}

void BM_levelPng(benchmark::State& state) {
    const Dithered& picture = dithered();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const EncodedFile png = levelPng(picture.levels, kWidth, kHeight);
        bytes = png.bytes.size();
        benchmark::DoNotOptimize(png.bytes.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_previewPng(benchmark::State& state) {
    const Dithered& picture = dithered();
    std::vector<std::uint8_t> greys(picture.levels.size());
    for (std::size_t i = 0; i < greys.size(); ++i) greys[i] = kLevelGreys[picture.levels[i]];
    std::size_t bytes = 0;
    for (auto _ : state) {
        const EncodedFile png = greyPng(greys, kWidth, kHeight);
        bytes = png.bytes.size();
        benchmark::DoNotOptimize(png.bytes.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

}  // namespace

BENCHMARK(BM_levelPng)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_previewPng)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK_MAIN();
