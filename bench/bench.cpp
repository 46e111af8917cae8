// SPDX-License-Identifier: MIT
// Google Benchmark over every step of the conversion, the whole in-memory
// pipeline, and decoding with zqi.h, on three generated 320 x 240 pictures.
// Items are pixels.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codec.h"
#include "format/zq1.h"
#include "pictures.h"
#include "pixels/dither.h"
#include "pixels/quality.h"
#include "pixels/tone.h"
#include "pixels/utils.h"
#include "programs/bmp2zqi.h"
#define ZQI_IMPLEMENTATION
#include "zqi.h"

namespace {

using namespace bmp2zqi;
using Bytes = std::vector<std::uint8_t>;

constexpr std::int32_t kWidth = 320, kHeight = 240;
constexpr std::int64_t kPixels = std::int64_t{kWidth} * kHeight;

const pictures::Pixels& picture(std::int64_t which) {
    static const pictures::Pixels kPictures[] = {pictures::photo(kWidth, kHeight),
                                                 pictures::flat(kWidth, kHeight, 128),
                                                 pictures::noise(kWidth, kHeight)};
    return kPictures[which];
}

const char* pictureName(std::int64_t which) {
    static const char* kNames[] = {"photo", "flat", "noise"};
    return kNames[which];
}

Bytes greys(std::int64_t which) {
    Bytes levels(kPixels);
    convert24To8(picture(which), levels, kWidth, kHeight);
    return levels;
}

Bytes packed(std::int64_t which) {
    Bytes levels = greys(which);
    orderedDither(levels, kWidth, kHeight);
    Bytes frame(kPixels / 4);
    packPixels(levels, frame, kWidth, kHeight);
    return frame;
}

void count(benchmark::State& state, std::int64_t bytes) {
    state.SetLabel(pictureName(state.range(0)));
    state.SetItemsProcessed(state.iterations() * kPixels);
    state.SetBytesProcessed(state.iterations() * bytes);
}

void BM_convert24To8(benchmark::State& state) {
    const auto& pixels = picture(state.range(0));
    Bytes levels(kPixels);
    for (auto _ : state) {
        convert24To8(pixels, levels, kWidth, kHeight);
        benchmark::DoNotOptimize(levels.data());
    }
    count(state, kPixels * 3);
}

template <void (*Dither)(std::span<std::uint8_t>, std::int32_t, std::int32_t)>
void BM_dither(benchmark::State& state) {
    const Bytes source = greys(state.range(0));
    Bytes levels(kPixels);
    for (auto _ : state) {
        // The copy is part of every iteration: dithering works in place.
        std::copy(source.begin(), source.end(), levels.begin());
        Dither(levels, kWidth, kHeight);
        benchmark::DoNotOptimize(levels.data());
    }
    count(state, kPixels);
}

// The tone values that the new methods work on, from the same pictures.
std::vector<std::int16_t> tones(std::int64_t which) {
    const Bytes grey = greys(which);
    std::vector<std::int16_t> tone(grey.size());
    const pictures::Pixels& bgr = picture(which);
    for (std::int32_t y = 0; y < kHeight; ++y) {
        for (std::int32_t x = 0; x < kWidth; ++x) {
            const std::uint8_t* p =
                &bgr[3 * static_cast<std::size_t>((kHeight - 1 - y) * kWidth + x)];
            tone[static_cast<std::size_t>(y * kWidth + x)] = toneValue(p[2], p[1], p[0], false);
        }
    }
    return tone;
}

template <void (*Dither)(std::span<const std::int16_t>, std::span<std::uint8_t>, std::int32_t,
                         std::int32_t, const ToneLevels&, std::int32_t)>
void BM_diffuseTone(benchmark::State& state) {
    const std::vector<std::int16_t> tone = tones(state.range(0));
    const ToneLevels palette = toneLevels(kDefaultLevels, false);
    Bytes levels(kPixels);
    for (auto _ : state) {
        Dither(tone, levels, kWidth, kHeight, palette, 100);
        benchmark::DoNotOptimize(levels.data());
    }
    count(state, kPixels);
}

// The wide kernels in the form of the others, for BM_diffuseTone.
template <WideKernel kKernel>
void wide(std::span<const std::int16_t> tone, std::span<std::uint8_t> levels, std::int32_t width,
          std::int32_t height, const ToneLevels& palette, std::int32_t strength) {
    wideKernel(kKernel, tone, levels, width, height, palette, strength);
}

// The trained diffusion with its committed table, for BM_diffuseTone.
void trained(std::span<const std::int16_t> tone, std::span<std::uint8_t> levels, std::int32_t width,
             std::int32_t height, const ToneLevels& palette, std::int32_t strength) {
    toneDependent(tone, levels, width, height, palette, strength);
}
// ... and as zqi runs it, each pixel held to the levels around its light.
void trainedHeld(std::span<const std::int16_t> tone, std::span<std::uint8_t> levels,
                 std::int32_t width, std::int32_t height, const ToneLevels& palette,
                 std::int32_t strength) {
    toneDependent(tone, levels, width, height, palette, strength, kToneDependent, true);
}

template <void (*Dither)(std::span<const std::int16_t>, std::span<std::uint8_t>, std::int32_t,
                         std::int32_t, const ToneLevels&)>
void BM_orderTone(benchmark::State& state) {
    const std::vector<std::int16_t> tone = tones(state.range(0));
    const ToneLevels palette = toneLevels(kDefaultLevels, false);
    Bytes levels(kPixels);
    for (auto _ : state) {
        Dither(tone, levels, kWidth, kHeight, palette);
        benchmark::DoNotOptimize(levels.data());
    }
    count(state, kPixels);
}

// The tone steps before dithering, on a copy of the picture's tone made
// afresh each time (the steps work in place): 0 normalize, 1 gamma and
// S-curve, 2 a 1-pixel unsharp mask, 3 all four.
void BM_adjustTone(benchmark::State& state) {
    const std::vector<std::int16_t> source = tones(state.range(0));
    constexpr ToneAdjustment kSteps[] = {
        {.normalize = true},
        {.gamma = 1.4, .contrast = 4},
        {.sharpen = 1},
        {.normalize = true, .gamma = 1.4, .contrast = 4, .sharpen = 1},
    };
    const ToneAdjustment& step = kSteps[state.range(1)];
    std::vector<std::int16_t> tone(source.size());
    for (auto _ : state) {
        std::copy(source.begin(), source.end(), tone.begin());
        adjustTone(tone, kWidth, kHeight, step);
        benchmark::DoNotOptimize(tone.data());
    }
    count(state, kPixels);
}

// The whole front door, RGB pixels to the bytes of a .zqi file, every method.
// The picture as encode() takes it: RGB, top row first.
Bytes rgbOf(std::int64_t which) {
    const pictures::Pixels& bgr = picture(which);
    Bytes rgb(bgr.size());
    for (std::int32_t y = 0; y < kHeight; ++y) {
        for (std::int32_t x = 0; x < kWidth; ++x) {
            const auto from = 3 * static_cast<std::size_t>((kHeight - 1 - y) * kWidth + x);
            const auto to = 3 * static_cast<std::size_t>(y * kWidth + x);
            rgb[to] = bgr[from + 2];
            rgb[to + 1] = bgr[from + 1];
            rgb[to + 2] = bgr[from];
        }
    }
    return rgb;
}

void BM_encode(benchmark::State& state) {
    const Bytes rgb = rgbOf(state.range(0));
    const DitherName& method = kDitherNames[state.range(1)];
    for (auto _ : state) {
        const Encoded encoded = encode({rgb, kWidth, kHeight}, {method.method});
        benchmark::DoNotOptimize(encoded.file.data());
    }
    count(state, kPixels * 3);
    state.SetLabel(std::string(pictureName(state.range(0))) + "/" + std::string(method.name));
}

// The whole search (both starts) through the front door at one of
// kViewings, whose filter grows from 0.65 to 1.93 pixels.
void BM_search(benchmark::State& state) {
    const Bytes rgb = rgbOf(state.range(0));
    const Viewing& viewing = kViewings[state.range(1)];
    EncodeOptions options{DitherMethod::kSearch};
    options.viewing = {static_cast<std::int32_t>(viewing.dpi) * kViewingScale,
                       static_cast<std::int32_t>(viewing.distanceInches) * kViewingScale};
    for (auto _ : state) {
        const Encoded encoded = encode({rgb, kWidth, kHeight}, options);
        benchmark::DoNotOptimize(encoded.file.data());
    }
    count(state, kPixels * 3);
    state.SetLabel(std::string(pictureName(state.range(0))) + "/" +
                   std::to_string(static_cast<int>(viewing.dpi)) + "," +
                   std::to_string(static_cast<int>(viewing.distanceInches)));
}

void BM_packPixels(benchmark::State& state) {
    Bytes levels = greys(state.range(0));
    orderedDither(levels, kWidth, kHeight);
    Bytes frame(kPixels / 4);
    for (auto _ : state) {
        packPixels(levels, frame, kWidth, kHeight);
        benchmark::DoNotOptimize(frame.data());
    }
    count(state, kPixels);
}

void BM_mostCommonByte(benchmark::State& state) {
    const Bytes frame = packed(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(mostCommonByte(frame));
    count(state, kPixels / 4);
}

PreviousFrame fakePrevious(std::span<const std::uint8_t> frame) {
    PreviousFrame previous;
    setPreviousFrame(previous, Bytes(frame.size(), mostCommonByte(frame)));
    return previous;
}

template <std::int32_t (*Estimate)(const PreviousFrame&, std::span<const std::uint8_t>)>
void BM_estimate(benchmark::State& state) {
    const Bytes frame = packed(state.range(0));
    const PreviousFrame previous = fakePrevious(frame);
    for (auto _ : state) benchmark::DoNotOptimize(Estimate(previous, frame));
    count(state, kPixels / 4);
}

// The three estimates in one pass, as the method choice asks for them.
void BM_codingSizes(benchmark::State& state) {
    const Bytes frame = packed(state.range(0));
    const PreviousFrame previous = fakePrevious(frame);
    for (auto _ : state) benchmark::DoNotOptimize(codingSizes(previous, frame));
    count(state, kPixels / 4);
}

template <std::int32_t (*Estimate)(const PreviousFrame&, std::span<const std::uint8_t>),
          std::int32_t (*Coder)(PreviousFrame&, std::span<const std::uint8_t>,
                                std::span<std::uint8_t>)>
void BM_coder(benchmark::State& state) {
    const Bytes frame = packed(state.range(0));
    const Bytes fake(frame.size(), mostCommonByte(frame));
    PreviousFrame previous;
    setPreviousFrame(previous, fake);
    Bytes out(static_cast<std::size_t>(Estimate(previous, frame)));
    for (auto _ : state) {
        setPreviousFrame(previous, fake);
        benchmark::DoNotOptimize(Coder(previous, frame, out));
    }
    count(state, kPixels / 4);
}

std::int32_t rawSize(const PreviousFrame&, std::span<const std::uint8_t> frame) {
    return static_cast<std::int32_t>(frame.size());
}

// Pixel buffer to coded payload, with the progress lines going to /dev/null.
void BM_pipeline(benchmark::State& state) {
    static std::FILE* console = std::fopen("/dev/null", "w");
    const auto& pixels = picture(state.range(0));
    const auto mode = static_cast<Dithering>(state.range(1));
    for (auto _ : state) {
        const Conversion conversion = convertPicture(pixels, kWidth, kHeight, mode, console);
        benchmark::DoNotOptimize(conversion.selection.payload.data());
    }
    static const char* kModes[] = {"ordered", "diffuse", "nodither"};
    count(state, kPixels * 3);
    state.SetLabel(std::string(pictureName(state.range(0))) + "/" + kModes[state.range(1)]);
}

// The picture's packed frame as a whole .zqi file of one coding.
Bytes zqiFile(std::int64_t which, Method method) {
    return zqiFileIn(method, packed(which), kWidth, kHeight);
}

void decoded(benchmark::State& state, const Bytes& file, const Bytes& frame) {
    if (frame != packed(state.range(0))) state.SkipWithError("decoded frame differs");
    count(state, kPixels / 4);
    state.SetLabel(std::string(pictureName(state.range(0))) + "/" +
                   std::string(kMethodNames[file[13] & 3]) + "/" + std::to_string(file.size()) +
                   " bytes");
}

// Bytes processed are frame bytes: the decoder's output.
template <Method kMethod>
void BM_zqiDecode(benchmark::State& state) {
    const Bytes file = zqiFile(state.range(0), kMethod);
    Bytes frame(kPixels / 4);
    for (auto _ : state) {
        zqi_decode(file.data(), file.size(), nullptr, frame.data(), frame.size(), nullptr);
        benchmark::DoNotOptimize(frame.data());
    }
    decoded(state, file, frame);
}

// As a device reads it: 64-byte chunks, the frame bytes through a sink.
template <Method kMethod>
void BM_zqiStream(benchmark::State& state) {
    const Bytes file = zqiFile(state.range(0), kMethod);
    Bytes frame(kPixels / 4);
    struct Target {
        std::uint8_t* at;
    } target{};
    auto sink = [](void* user, const std::uint8_t* bytes, std::size_t count) {
        auto* to = static_cast<Target*>(user);
        std::memcpy(to->at, bytes, count);
        to->at += count;
    };
    for (auto _ : state) {
        target.at = frame.data();
        zqi_stream s;
        zqi_stream_init(&s, sink, &target);
        for (std::size_t at = 0; at < file.size(); at += 64) {
            zqi_stream_push(&s, file.data() + at, std::min<std::size_t>(64, file.size() - at));
        }
        benchmark::DoNotOptimize(zqi_stream_end(&s, nullptr, nullptr));
    }
    decoded(state, file, frame);
}

#define PICTURES DenseRange(0, 2)
BENCHMARK(BM_convert24To8)->PICTURES;
BENCHMARK(BM_dither<orderedDither>)->PICTURES;
BENCHMARK(BM_dither<diffuseDither>)->PICTURES;
BENCHMARK(BM_dither<noDither>)->PICTURES;
BENCHMARK(BM_diffuseTone<floydSteinberg>)->PICTURES;
BENCHMARK(BM_diffuseTone<atkinson>)->PICTURES;
BENCHMARK(BM_diffuseTone<ostromoukhov>)->PICTURES;
BENCHMARK(BM_diffuseTone<zhouFang>)->PICTURES;
BENCHMARK(BM_diffuseTone<wide<WideKernel::kJarvis>>)->PICTURES;
BENCHMARK(BM_diffuseTone<wide<WideKernel::kStucki>>)->PICTURES;
BENCHMARK(BM_diffuseTone<wide<WideKernel::kSierra>>)->PICTURES;
BENCHMARK(BM_diffuseTone<wide<WideKernel::kSierraLite>>)->PICTURES;
BENCHMARK(BM_diffuseTone<trained>)->PICTURES;
BENCHMARK(BM_diffuseTone<trainedHeld>)->PICTURES;
BENCHMARK(BM_orderTone<bayer>)->PICTURES;
BENCHMARK(BM_orderTone<blueNoise>)->PICTURES;
BENCHMARK(BM_adjustTone)->ArgsProduct({{0, 1, 2}, {0, 1, 2, 3}});
BENCHMARK(BM_packPixels)->PICTURES;
BENCHMARK(BM_mostCommonByte)->PICTURES;
BENCHMARK(BM_estimate<rleSize>)->PICTURES;
BENCHMARK(BM_estimate<delta1Size>)->PICTURES;
BENCHMARK(BM_estimate<delta2Size>)->PICTURES;
BENCHMARK(BM_codingSizes)->PICTURES;
BENCHMARK(BM_coder<rawSize, codeRaw>)->PICTURES;
BENCHMARK(BM_coder<rleSize, codeRle>)->PICTURES;
BENCHMARK(BM_coder<delta1Size, codeDelta1>)->PICTURES;
BENCHMARK(BM_coder<delta2Size, codeDelta2>)->PICTURES;
BENCHMARK(BM_pipeline)->ArgsProduct({{0, 1, 2}, {0, 1, 2}});
BENCHMARK(BM_zqiDecode<kRaw>)->PICTURES;
BENCHMARK(BM_zqiDecode<kRle>)->PICTURES;
BENCHMARK(BM_zqiDecode<kDelta1>)->PICTURES;
BENCHMARK(BM_zqiDecode<kDelta2>)->PICTURES;
BENCHMARK(BM_zqiStream<kRaw>)->PICTURES;
BENCHMARK(BM_zqiStream<kRle>)->PICTURES;
BENCHMARK(BM_zqiStream<kDelta1>)->PICTURES;
BENCHMARK(BM_zqiStream<kDelta2>)->PICTURES;
BENCHMARK(BM_search)
    ->ArgsProduct({{0}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(3);
BENCHMARK(BM_encode)->ArgsProduct({{0},
                                   benchmark::CreateDenseRange(0, std::size(kDitherNames) - 1, 1)});

}  // namespace

BENCHMARK_MAIN();
