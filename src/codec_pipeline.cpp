// SPDX-License-Identifier: MIT
// The pixel pipeline behind the front door: a picture's pixels read in any
// of its layouts, its tone made and pre-processed, and the table of methods
// that turn either into one level index per pixel.
#include "codec_pipeline.h"

#include <algorithm>
#include <variant>

#include "io/bmp_file.h"
#include "pixels/adaptive.h"
#include "pixels/dither.h"
#include "pixels/search.h"
#include "pixels/tone.h"
#include "pixels/utils.h"

namespace bmp2zqi {
namespace {

using Tone = std::span<const std::int16_t>;
using Levels = std::span<std::uint8_t>;

constexpr std::size_t channels(PixelFormat format) {
    return static_cast<std::size_t>(format);
}

std::size_t rowStride(const Picture& picture) {
    return picture.stride != 0 ? picture.stride
                               : static_cast<std::size_t>(picture.width) * channels(picture.format);
}

// x / 255 rounded down, for x up to 255 x 255 + 127, without a division, so
// that the compositing loop vectorises.
constexpr std::uint32_t divideBy255(std::uint32_t x) {
    return (x + 1 + (x >> 8)) >> 8;
}

constexpr bool divisionsAreExact() {
    for (std::uint32_t x = 0; x <= 255 * 255 + 127; ++x)
        if (divideBy255(x) != x / 255) return false;
    return true;
}
static_assert(divisionsAreExact());

// Alpha compositing over a flat grey, rounded to nearest.
std::uint8_t over(std::uint8_t value, std::uint8_t alpha, std::uint8_t background) {
    return static_cast<std::uint8_t>(divideBy255(std::uint32_t{value} * alpha +
                                                 std::uint32_t{background} * (255u - alpha) + 127));
}

// Calls `put(x, y, r, g, b)` for every pixel, alpha already laid over the
// background. The format is fixed per instance, so that the pixel loop has no
// branch and vectorises.
template <PixelFormat Format, class Put>
void forEachPixelOf(const Picture& picture, std::uint8_t background, Put put) {
    constexpr std::size_t kChannels = channels(Format);
    const std::size_t stride = rowStride(picture);
    for (std::int32_t y = 0; y < picture.height; ++y) {
        const std::uint8_t* row = picture.pixels.data() + static_cast<std::size_t>(y) * stride;
        for (std::int32_t x = 0; x < picture.width; ++x) {
            const std::uint8_t* p = row + kChannels * static_cast<std::size_t>(x);
            if constexpr (Format == PixelFormat::kGrey) {
                put(x, y, p[0], p[0], p[0]);
            } else if constexpr (Format == PixelFormat::kRgb) {
                put(x, y, p[0], p[1], p[2]);
            } else {
                put(x, y, over(p[0], p[3], background), over(p[1], p[3], background),
                    over(p[2], p[3], background));
            }
        }
    }
}

template <class Put>
void forEachPixel(const Picture& picture, std::uint8_t background, Put put) {
    switch (picture.format) {
        case PixelFormat::kGrey:
            return forEachPixelOf<PixelFormat::kGrey>(picture, background, put);
        case PixelFormat::kRgb:
            return forEachPixelOf<PixelFormat::kRgb>(picture, background, put);
        case PixelFormat::kRgba:
            return forEachPixelOf<PixelFormat::kRgba>(picture, background, put);
    }
}

// The tone values that the other methods work on, alpha laid over the
// background first as for the designed methods.
std::vector<std::int16_t> pictureTone(const Picture& picture, const EncodeOptions& options) {
    const auto width = static_cast<std::size_t>(picture.width);
    const std::size_t pixels = width * static_cast<std::size_t>(picture.height);
    std::vector<std::int16_t> tone(pixels);
    if (picture.format == PixelFormat::kRgb) {
        const std::size_t stride = rowStride(picture);
        for (std::size_t y = 0; y < static_cast<std::size_t>(picture.height); ++y) {
            toneValues(picture.pixels.subspan(y * stride, 3 * width),
                       std::span(tone).subspan(y * width, width), options.linear);
        }
        return tone;
    }
    toneValues(rgbValues(picture, options.background), tone, options.linear);
    return tone;
}

Viewing viewingOf(const EncodeOptions& options) {
    return {.dpi = static_cast<double>(options.viewing[0]) / kViewingScale,
            .distanceInches = static_cast<double>(options.viewing[1]) / kViewingScale};
}

// The options' pre-processing in the tone module's own terms.
ToneAdjustment adjustmentOf(const EncodeOptions& options) {
    return {.normalize = options.normalize,
            .gamma = static_cast<double>(options.gamma) / kGammaScale,
            .contrast = static_cast<double>(options.contrast) / kContrastPerSlope,
            .sharpen = static_cast<double>(options.sharpen) / kSharpenScale};
}

// The tone to dither: the picture's, pre-processed in sRGB terms when the
// options ask for it, then made linear when the method dithers in linear
// light. Without pre-processing the tone is made as it always was.
std::vector<std::int16_t> adjustedTone(const Picture& picture, const EncodeOptions& options) {
    const ToneAdjustment adjustment = adjustmentOf(options);
    if (isIdentity(adjustment)) return pictureTone(picture, options);
    EncodeOptions encoded = options;
    encoded.linear = false;
    std::vector<std::int16_t> tone = pictureTone(picture, encoded);
    adjustTone(tone, picture.width, picture.height, adjustment);
    if (options.linear) linearizeTone(tone);
    return tone;
}

// Direct binary search held to the levels around each pixel's light, from
// two starts: Floyd-Steinberg and the trained diffusion, both in linear
// light (the table hands search its tone so: kLinearOnlyMethods), where the
// search works and the eye's error is measured. Each is searched, and the one
// that ends closer kept (the first on a tie).
void search(Tone light, Levels levels, std::int32_t w, std::int32_t h,
            const ToneLevels& lightLevels, const EncodeOptions& options) {
    const Viewing viewing = viewingOf(options);
    std::vector<std::uint8_t> fromFloyd(light.size()), fromTrained(light.size());
    floydSteinberg(light, fromFloyd, w, h, lightLevels);
    toneDependent(light, fromTrained, w, h, lightLevels);
    const std::vector<std::uint8_t>* best = nullptr;
    double lowest = 0;
    for (std::vector<std::uint8_t>* start : {&fromFloyd, &fromTrained}) {
        directBinarySearch(light, *start, w, h, lightLevels, kSearchPasses, viewing, true);
        const double error = searchError(light, *start, w, h, lightLevels, viewing);
        if (best == nullptr || error < lowest) {
            best = start;
            lowest = error;
        }
    }
    std::copy(best->begin(), best->end(), levels.begin());
}

// The shapes of the methods' functions, each as a row's function.
template <void (*Kernel)(Tone, Levels, std::int32_t, std::int32_t, const ToneLevels&)>
void plain(Tone tone, Levels levels, std::int32_t w, std::int32_t h, const ToneLevels& palette,
           const EncodeOptions&) {
    Kernel(tone, levels, w, h, palette);
}
template <void (*Kernel)(Tone, Levels, std::int32_t, std::int32_t, const ToneLevels&, std::int32_t)>
void withStrength(Tone tone, Levels levels, std::int32_t w, std::int32_t h,
                  const ToneLevels& palette, const EncodeOptions& options) {
    Kernel(tone, levels, w, h, palette, options.strength);
}
template <WideKernel Kernel>
void wide(Tone tone, Levels levels, std::int32_t w, std::int32_t h, const ToneLevels& palette,
          const EncodeOptions& options) {
    wideKernel(Kernel, tone, levels, w, h, palette, options.strength);
}

// Every method, a row each in kDitherNames' order: how it makes its level
// indices, from the converter's greys (the designed methods, in place) or
// from the picture's tone. Its name is kDitherNames', the options it takes
// kOptionTable's; a method without its row does not build (below), so none
// falls to another's way.
using GreyMethod = void (*)(Levels levels, std::int32_t width, std::int32_t height);
using ToneMethod = void (*)(Tone tone, Levels levels, std::int32_t width, std::int32_t height,
                            const ToneLevels& palette, const EncodeOptions& options);
struct MethodRow {
    DitherMethod method;
    std::variant<GreyMethod, ToneMethod> way;
};
constexpr MethodRow kMethods[] = {
    {DitherMethod::kOrdered, orderedDither},
    {DitherMethod::kDiffuse, diffuseDither},
    {DitherMethod::kNone, noDither},
    {DitherMethod::kFloydSteinberg, withStrength<floydSteinberg>},
    {DitherMethod::kAtkinson, withStrength<atkinson>},
    {DitherMethod::kBayer, plain<bayer>},
    {DitherMethod::kBlueNoise, plain<blueNoise>},
    {DitherMethod::kOstromoukhov, withStrength<ostromoukhov>},
    {DitherMethod::kZhouFang, withStrength<zhouFang>},
    {DitherMethod::kJarvis, wide<WideKernel::kJarvis>},
    {DitherMethod::kStucki, wide<WideKernel::kStucki>},
    {DitherMethod::kSierra, wide<WideKernel::kSierra>},
    {DitherMethod::kSierraLite, wide<WideKernel::kSierraLite>},
    {DitherMethod::kSearch, search},
    {DitherMethod::kToneDependent,
     [](Tone tone, Levels levels, std::int32_t w, std::int32_t h, const ToneLevels& palette,
        const EncodeOptions& options) {
         toneDependent(tone, levels, w, h, palette, options.strength, kToneDependent, true);
     }},
    {DitherMethod::kAdaptive,
     [](Tone tone, Levels levels, std::int32_t w, std::int32_t h, const ToneLevels& palette,
        const EncodeOptions& options) { adaptive(tone, levels, w, h, palette, options.linear); }},
};

// A row for every method, in order, with one way each: greys for the
// designed methods, tone for the others.
constexpr bool everyMethodHasItsRow() {
    if (std::size(kMethods) != std::size(kDitherNames)) return false;
    for (std::size_t i = 0; i < std::size(kMethods); ++i) {
        const MethodRow& row = kMethods[i];
        const bool designed = (kDesignedMethods & methodBit(row.method)) != 0;
        // The kind of function, not a null test: a function's address is not
        // a constant under the undefined-behaviour sanitizer.
        if (row.method != kDitherNames[i].method || row.way.index() != (designed ? 0u : 1u))
            return false;
    }
    return true;
}
static_assert(everyMethodHasItsRow());

// Level indices by one of the methods that work on tone.
std::vector<std::uint8_t> ditherTone(ToneMethod method, const Picture& picture,
                                     const EncodeOptions& options) {
    EncodeOptions used = options;
    if ((kLinearOnlyMethods & methodBit(options.dither)) != 0) used.linear = true;
    const std::vector<std::int16_t> tone = adjustedTone(picture, used);
    std::vector<std::uint8_t> levels(tone.size());
    method(tone, levels, picture.width, picture.height, toneLevels(options.levels, used.linear),
           options);
    return levels;
}

}  // namespace

Error checkPicture(const Picture& picture, std::int64_t maxPixels) {
    using Kind = Error::Kind;
    if (picture.format != PixelFormat::kGrey && picture.format != PixelFormat::kRgb &&
        picture.format != PixelFormat::kRgba) {
        return {Kind::kInvalidPicture, "unknown pixel format"};
    }
    if (picture.width <= 0 || picture.height <= 0) {
        return {Kind::kInvalidPicture, "the picture has no pixels"};
    }
    const std::int64_t pixels = std::int64_t{picture.width} * picture.height;
    if (picture.width > kMaxSide || picture.height > kMaxSide) {
        return {Kind::kTooManyPixels,
                std::to_string(picture.width) + " x " + std::to_string(picture.height) +
                    " has a side longer than " + std::to_string(kMaxSide) + " pixels"};
    }
    if (pixels > maxPixels) {
        return {Kind::kTooManyPixels, std::to_string(picture.width) + " x " +
                                          std::to_string(picture.height) + " is more than " +
                                          std::to_string(maxPixels) + " pixels"};
    }
    const std::size_t rowBytes = static_cast<std::size_t>(picture.width) * channels(picture.format);
    const std::size_t stride = rowStride(picture);
    if (stride < rowBytes) return {Kind::kInvalidPicture, "the row stride is shorter than a row"};
    const auto rows = static_cast<std::size_t>(picture.height);
    // Both factors are bounded above, so the product cannot wrap.
    if (stride > picture.pixels.size() ||
        (rows - 1) > (picture.pixels.size() - rowBytes) / stride) {
        return {Kind::kInvalidPicture, "the pixel buffer is shorter than the picture"};
    }
    return {};
}

std::vector<std::uint8_t> greyValues(const Picture& picture, std::uint8_t background) {
    std::vector<std::uint8_t> grey(static_cast<std::size_t>(picture.width) *
                                   static_cast<std::size_t>(picture.height));
    const auto width = static_cast<std::size_t>(picture.width);
    // A plain pointer, not the vector: byte stores may alias the vector's own
    // fields, which would keep the loop from vectorising.
    std::uint8_t* const out = grey.data();
    forEachPixel(
        picture, background,
        [=](std::int32_t x, std::int32_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
            out[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)] =
                static_cast<std::uint8_t>(divideBy3(static_cast<std::uint16_t>(r + g + b)));
        });
    return grey;
}

std::vector<std::uint8_t> levelsOf(const Picture& picture, const EncodeOptions& options) {
    const MethodRow& row = kMethods[static_cast<std::size_t>(methodIndex(options.dither))];
    if (const ToneMethod* tone = std::get_if<ToneMethod>(&row.way))
        return ditherTone(*tone, picture, options);
    std::vector<std::uint8_t> levels = greyValues(picture, options.background);
    std::get<GreyMethod>(row.way)(levels, picture.width, picture.height);
    return levels;
}

std::vector<std::uint8_t> rgbValues(const Picture& picture, std::uint8_t background) {
    if (checkPicture(picture, kMaxOutputPixels)) return {};
    const auto width = static_cast<std::size_t>(picture.width);
    std::vector<std::uint8_t> rgb(3 * width * static_cast<std::size_t>(picture.height));
    forEachPixel(
        picture, background,
        [&](std::int32_t x, std::int32_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
            std::uint8_t* p =
                &rgb[3 * (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x))];
            p[0] = r;
            p[1] = g;
            p[2] = b;
        });
    return rgb;
}

std::vector<std::uint8_t> bmp24(const Picture& picture, std::uint8_t background) {
    if (checkPicture(picture)) return {};
    const auto height = static_cast<std::size_t>(picture.height);
    const std::size_t rowBytes = bmpRowBytes(static_cast<std::size_t>(picture.width));
    std::vector<std::uint8_t> bmp = blankBmp24(static_cast<std::size_t>(picture.width), height);
    forEachPixel(
        picture, background,
        [&](std::int32_t x, std::int32_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
            std::uint8_t* p = bmp.data() + kBmpPixelOffset +
                              (height - 1 - static_cast<std::size_t>(y)) * rowBytes +
                              3 * static_cast<std::size_t>(x);
            p[0] = b;
            p[1] = g;
            p[2] = r;
        });
    return bmp;
}

}  // namespace bmp2zqi
