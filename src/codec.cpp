// SPDX-License-Identifier: MIT
#include "codec.h"

#include <cstring>
#include <new>
#include <stdexcept>

#include "format/zq1.h"
#include "format/zqi_reader.h"
#include "format/zqi_writer.h"
#include "io/bmp_file.h"
#include "pixels/dither.h"
#include "pixels/utils.h"

namespace bmp2zqi {
namespace {

constexpr std::size_t channels(PixelFormat format) {
    return static_cast<std::size_t>(format);
}

std::size_t rowStride(const Picture& picture) {
    return picture.stride != 0 ? picture.stride
                               : static_cast<std::size_t>(picture.width) * channels(picture.format);
}

Error check(const Picture& picture, std::int64_t maxPixels = kMaxPixels) {
    using Kind = Error::Kind;
    if (picture.format != PixelFormat::kGrey && picture.format != PixelFormat::kRgb &&
        picture.format != PixelFormat::kRgba) {
        return {Kind::kInvalidPicture, "unknown pixel format"};
    }
    if (picture.width <= 0 || picture.height <= 0) {
        return {Kind::kInvalidPicture, "the picture has no pixels"};
    }
    const std::int64_t pixels = std::int64_t{picture.width} * picture.height;
    if (pixels > maxPixels || picture.width > kMaxSide || picture.height > kMaxSide) {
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

Error check(const EncodeOptions& options) {
    for (const OptionInfo& option : kOptionTable) {
        if (Error error = checkOption(option, options.dither, option.get(options))) return error;
    }
    return {};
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
    std::vector<std::uint8_t> rgb(3 * pixels);
    forEachPixel(
        picture, options.background,
        [&](std::int32_t x, std::int32_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
            std::uint8_t* p =
                &rgb[3 * (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x))];
            p[0] = r;
            p[1] = g;
            p[2] = b;
        });
    toneValues(rgb, tone, options.linear);
    return tone;
}

// Level indices by one of the methods that are not designed ones.
std::vector<std::uint8_t> ditherTone(const Picture& picture, const EncodeOptions& options) {
    const std::vector<std::int16_t> tone = pictureTone(picture, options);
    std::vector<std::uint8_t> levels(tone.size());
    const ToneLevels palette = toneLevels(options.levels, options.linear);
    const std::int32_t w = picture.width, h = picture.height;
    switch (options.dither) {
        case DitherMethod::kFloydSteinberg:
            floydSteinberg(tone, levels, w, h, palette, options.strength);
            break;
        case DitherMethod::kAtkinson:
            atkinson(tone, levels, w, h, palette, options.strength);
            break;
        case DitherMethod::kBayer:
            bayer(tone, levels, w, h, palette);
            break;
        default:
            blueNoise(tone, levels, w, h, palette);
            break;
    }
    return levels;
}

}  // namespace

namespace {

constexpr std::int32_t indexOf(DitherMethod method) {
    for (std::size_t i = 0; i < std::size(kDitherNames); ++i)
        if (kDitherNames[i].method == method) return static_cast<std::int32_t>(i);
    return -1;
}

constexpr std::uint8_t toByte(std::int32_t value) {
    return static_cast<std::uint8_t>(value);
}

constexpr OptionInfo kOptions[] = {
    {.name = "dither",
     .shortForm = 0,
     .kind = OptionKind::kMethod,
     .min = 0,
     .max = static_cast<std::int32_t>(std::size(kDitherNames)) - 1,
     .defaults = {indexOf(kDefaultDither)},
     .methods = kAllMethods,
     .argument = "NAME",
     .noun = "a method",
     .subject = "method",
     .help = "how to reach four greys (default: {default}):\n{choices}",
     .label = "Method",
     .each = "",
     .get = [](const EncodeOptions& o) { return OptionValues{indexOf(o.dither)}; },
     .set =
         [](EncodeOptions& o, const OptionValues& v) {
             o.dither = kDitherNames[static_cast<std::size_t>(v[0])].method;
         }},
    {.name = "strength",
     .shortForm = 0,
     .kind = OptionKind::kNumber,
     .min = 0,
     .max = 100,
     .defaults = {kDefaultStrength},
     .methods = kDiffusingMethods,
     .unit = "%",
     .argument = "P",
     .noun = "a percentage",
     .subject = "strength",
     .takers = "error diffusion",
     .help = "share of error passed on, {min}-{max}{unit} (default: {default};\n{methods})",
     .label = "Error passed on (%)",
     .each = "",
     .get = [](const EncodeOptions& o) { return OptionValues{o.strength}; },
     .set = [](EncodeOptions& o, const OptionValues& v) { o.strength = v[0]; }},
    {.name = "linear",
     .shortForm = 0,
     .kind = OptionKind::kSwitch,
     .min = 0,
     .max = 1,
     .defaults = {0},
     .methods = kAllMethods & ~kDesignedMethods,
     .argument = "",
     .noun = "",
     .subject = "linear light",
     .help = "dither in linear light, not in sRGB values",
     .label = "Dither in linear light",
     .each = "",
     .get = [](const EncodeOptions& o) { return OptionValues{o.linear ? 1 : 0}; },
     .set = [](EncodeOptions& o, const OptionValues& v) { o.linear = v[0] != 0; }},
    {.name = "background",
     .shortForm = 0,
     .kind = OptionKind::kNumber,
     .min = 0,
     .max = 255,
     .defaults = {kDefaultBackground},
     .methods = kAllMethods,
     .argument = "GREY",
     .noun = "a grey",
     .subject = "background",
     .help = "grey {min}-{max} under transparent pixels (default: {default})",
     .label = "Grey under transparent pixels",
     .each = "",
     .get = [](const EncodeOptions& o) { return OptionValues{o.background}; },
     .set = [](EncodeOptions& o, const OptionValues& v) { o.background = toByte(v[0]); }},
    {.name = "levels",
     .shortForm = 0,
     .kind = OptionKind::kGreys,
     .min = 0,
     .max = 255,
     .defaults = {kLevelGreys[0], kLevelGreys[1], kLevelGreys[2], kLevelGreys[3]},
     .methods = kAllMethods & ~kDesignedMethods,
     .argument = "A,B,C,D",
     .noun = "four different greys",
     .subject = "levels",
     .help = "the greys the panel shows for levels 0 to 3\n(default: {default})",
     .label = "Panel grey of level",
     .each = "level",
     .get =
         [](const EncodeOptions& o) {
             return OptionValues{o.levels[0], o.levels[1], o.levels[2], o.levels[3]};
         },
     .set =
         [](EncodeOptions& o, const OptionValues& v) {
             for (std::size_t i = 0; i < 4; ++i) o.levels[i] = toByte(v[i]);
         }},
};

// The table's defaults are EncodeOptions{}'s: the help and the page show
// what encode() does when an option is not given.
constexpr bool defaultsAgree() {
    for (const OptionInfo& option : kOptions)
        if (option.get(EncodeOptions{}) != option.defaults) return false;
    return true;
}
static_assert(defaultsAgree());

}  // namespace

const std::span<const OptionInfo> kOptionTable = kOptions;

const OptionInfo* findOption(std::string_view name) {
    for (const OptionInfo& option : kOptionTable)
        if (option.name == name) return &option;
    return nullptr;
}

bool takes(const OptionInfo& option, DitherMethod method) {
    return (option.methods & methodBit(method)) != 0;
}

EncodeOptions takenOptions(EncodeOptions options) {
    for (const OptionInfo& option : kOptionTable) {
        if (!takes(option, options.dither)) option.set(options, option.defaults);
    }
    return options;
}

std::int32_t methodIndex(DitherMethod method) {
    return indexOf(method);
}

std::string showValues(const OptionInfo& option, const OptionValues& values) {
    if (option.kind == OptionKind::kMethod) {
        const bool known = values[0] >= 0 && values[0] <= option.max;
        return std::string(known ? kDitherNames[static_cast<std::size_t>(values[0])].name
                                 : "unknown");
    }
    std::string text;
    for (std::size_t i = 0; i < option.count(); ++i) {
        if (i > 0) text += ',';
        text += std::to_string(values[i]);
    }
    return text;
}

Error checkOption(const OptionInfo& option, DitherMethod method, const OptionValues& values) {
    using Kind = Error::Kind;
    for (std::size_t i = 0; i < option.count(); ++i) {
        if (values[i] < option.min || values[i] > option.max) {
            if (option.kind == OptionKind::kMethod)
                return {Kind::kInvalidOptions, "unknown dithering method"};
            return {Kind::kInvalidOptions, std::string(option.subject) + " must be from " +
                                               std::to_string(option.min) + " to " +
                                               std::to_string(option.max)};
        }
        for (std::size_t j = 0; j < i; ++j) {
            if (values[i] == values[j])
                return {Kind::kInvalidOptions, "the four levels must all be different greys"};
        }
    }
    if (values != option.defaults && !takes(option, method)) {
        return {Kind::kInvalidOptions,
                std::string(ditherName(method)) + " takes no " + std::string(option.subject)};
    }
    return {};
}

std::string_view ditherName(DitherMethod method) {
    for (const DitherName& entry : kDitherNames)
        if (entry.method == method) return entry.name;
    return "unknown";
}

std::string_view methodName(Method method) {
    return method >= kRaw && method <= kDelta2 ? kMethodNames[static_cast<std::size_t>(method)]
                                               : "unknown";
}

bool isDesigned(DitherMethod method) {
    return method == DitherMethod::kOrdered || method == DitherMethod::kDiffuse ||
           method == DitherMethod::kNone;
}

bool diffusesError(DitherMethod method) {
    return method == DitherMethod::kFloydSteinberg || method == DitherMethod::kAtkinson;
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

namespace {

// One level index per pixel by the chosen method.
std::vector<std::uint8_t> levelsOf(const Picture& picture, const EncodeOptions& options) {
    if (!isDesigned(options.dither)) return ditherTone(picture, options);
    std::vector<std::uint8_t> levels = greyValues(picture, options.background);
    switch (options.dither) {
        case DitherMethod::kOrdered:
            orderedDither(levels, picture.width, picture.height);
            break;
        case DitherMethod::kDiffuse:
            diffuseDither(levels, picture.width, picture.height);
            break;
        default:
            noDither(levels, picture.width, picture.height);
            break;
    }
    return levels;
}

}  // namespace

Dithered ditherPicture(const Picture& picture, const EncodeOptions& options) {
    Dithered result;
    if (Error error = check(picture, kMaxOutputPixels)) {
        result.error = std::move(error);
        return result;
    }
    if (Error error = check(options)) {
        result.error = std::move(error);
        return result;
    }
    try {
        result.width = picture.width;
        result.height = picture.height;
        result.levels = levelsOf(picture, options);
        result.frame.resize(result.levels.size() / 4);
        packPixels(result.levels, result.frame, picture.width, picture.height);
    } catch (const std::bad_alloc&) {
        result = {};
        result.error = {Error::Kind::kOutOfMemory, "out of memory"};
    }
    return result;
}

Encoded encode(const Picture& picture, const EncodeOptions& options) {
    Encoded result;
    if (Error error = check(picture)) {
        result.error = std::move(error);
        return result;
    }
    try {
        if (Error error = check(options)) {
            result.error = std::move(error);
            return result;
        }
        const std::vector<std::uint8_t> levels = levelsOf(picture, options);
        std::vector<std::uint8_t> frame(levels.size() / 4);
        packPixels(levels, frame, picture.width, picture.height);

        result.fill = mostCommonByte(frame);
        // This encode's own previous frame: the fake one, all fill bytes.
        PreviousFrame previous;
        setPreviousFrame(previous, std::vector<std::uint8_t>(frame.size(), result.fill));
        const Choice choice = chooseMethod(previous, frame);
        result.method = choice.method;
        result.payloadSize = choice.size;

        const Myzqiheader header =
            buildHeader(picture.width, picture.height, choice.method, result.fill, choice.size);
        result.file.resize(sizeof header + static_cast<std::size_t>(choice.size));
        std::memcpy(result.file.data(), &header, sizeof header);
        codeFrame(previous, choice.method, frame, std::span(result.file).subspan(sizeof header));
    } catch (const std::bad_alloc&) {
        result = {};
        result.error = {Error::Kind::kOutOfMemory, "out of memory"};
    } catch (const std::logic_error& broken) {
        // A coder that disagrees with its estimate: a fault of the library's
        // own, reported as a value like any other.
        result = {};
        result.error = {Error::Kind::kBroken, broken.what()};
    }
    return result;
}

Decoded decode(std::span<const std::uint8_t> file) {
    Decoded result;
    try {
        ZqiImage image;
        if (Error fault = readZqi(file, image)) {
            result.error = std::move(fault);
            return result;
        }
        result.width = image.width;
        result.height = image.height;
        result.method = static_cast<Method>(image.method);
        result.fill = image.fill;
        result.payloadSize = static_cast<std::int32_t>(file.size() - kHeaderBytes);
        result.levels.assign(static_cast<std::size_t>(image.width) * image.height, 0);
        for (std::size_t i = 0; i < image.frame.size(); ++i) {
            for (std::size_t k = 0; k < 4; ++k) {
                const auto level = static_cast<std::uint8_t>(image.frame[i] >> (6 - 2 * k) & 3);
                result.levels[4 * i + k] = level;
                ++result.levelCounts[level];
            }
        }
        result.frame = std::move(image.frame);
    } catch (const std::bad_alloc&) {
        result = {};
        result.error = {Error::Kind::kOutOfMemory, "out of memory"};
    }
    return result;
}

std::vector<std::uint8_t> bmp24(const Picture& picture, std::uint8_t background) {
    if (check(picture)) return {};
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
