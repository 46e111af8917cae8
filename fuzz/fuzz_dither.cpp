// SPDX-License-Identifier: MIT
// Any byte string as a picture and options for the new dithering methods:
// the first bytes choose the method, size, panel levels, linear light and
// strength, the rest are the pixels. Whatever they are, encoding either
// succeeds and decodes back to levels 0 to 3 of the same size, or refuses
// the options with an error value.
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <vector>

#include "codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kHead = 9;
    if (size < kHead) return 0;
    using namespace bmp2zqi;
    constexpr DitherMethod kNew[] = {
        DitherMethod::kFloydSteinberg, DitherMethod::kAtkinson,     DitherMethod::kBayer,
        DitherMethod::kBlueNoise,      DitherMethod::kOstromoukhov, DitherMethod::kZhouFang,
        DitherMethod::kJarvis,         DitherMethod::kStucki,       DitherMethod::kSierra,
        DitherMethod::kSierraLite,     DitherMethod::kSearch};
    EncodeOptions options;
    options.dither = kNew[data[0] % std::size(kNew)];
    const std::int32_t width = 1 + data[1] % 96;
    constexpr PixelFormat kFormats[] = {PixelFormat::kGrey, PixelFormat::kRgb, PixelFormat::kRgba};
    const PixelFormat format = kFormats[data[2] % 3];
    options.levels = {data[3], data[4], data[5], data[6]};
    // search and tone-dependent always work in linear light and refuse the
    // switch, so they keep the default (on).
    const bool alwaysLinear =
        options.dither == DitherMethod::kSearch || options.dither == DitherMethod::kToneDependent;
    options.linear = alwaysLinear || (data[7] & 1) != 0;
    options.strength = diffusesError(options.dither) ? data[8] % 101 : 100;
    const std::span<const std::uint8_t> pixels(data + kHead, size - kHead);
    const auto bytesPerPixel = static_cast<std::size_t>(format);
    const auto height =
        static_cast<std::int32_t>(pixels.size() / bytesPerPixel / static_cast<std::size_t>(width));
    if (height == 0) return 0;

    const Encoded encoded = encode({pixels, width, height, 0, format}, options);
    // Levels are taken in order of light, darker one by one (or lighter, for
    // an inverted panel); any other four are refused.
    const auto& l = options.levels;
    const bool ordered =
        (l[0] > l[1] && l[1] > l[2] && l[2] > l[3]) || (l[0] < l[1] && l[1] < l[2] && l[2] < l[3]);
    if (encoded.error) {
        if (encoded.error.kind != Error::Kind::kInvalidOptions || ordered) {
            std::fprintf(stderr, "unexpected refusal: %s\n", encoded.error.message.c_str());
            std::abort();
        }
        return 0;
    }
    const Decoded decoded = decode(encoded.file);
    if (decoded.error || decoded.width != width || decoded.height != height) {
        std::fprintf(stderr, "encoded file does not decode to its picture\n");
        std::abort();
    }
    for (const std::uint8_t level : decoded.levels) {
        if (level > 3) std::abort();
    }
    return 0;
}
