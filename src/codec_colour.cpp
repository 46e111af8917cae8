// SPDX-License-Identifier: MIT
#include "codec_colour.h"

#include <algorithm>
#include <new>

#include "pixels/colour.h"
#include "pixels/ink_frames.h"
#include "pixels/utils.h"

namespace bmp2zqi {
namespace {

// Places a picture in a palette's inks and turns the result into what an output format holds.
// choosePalette yields the palette from the user's text; ditherInks first lets inkOptionsError
// refuse options meant for grey panels, then lays alpha over the background and stores one ink
// index a pixel. inkLevels and inkOutput read those indices through the palette, so they must be
// given the one that ditherInks used. A refusal is returned in an error field, which a caller must
// look at before the rest.
ColourMethod colourMethod(DitherMethod method) {
    switch (method) {
        case DitherMethod::kBayer:
            return ColourMethod::kBayer;
        case DitherMethod::kBlueNoise:
            return ColourMethod::kBlueNoise;
        case DitherMethod::kNone:
            return ColourMethod::kNearest;
        case DitherMethod::kSearch:
            return ColourMethod::kSearch;
        // The grey diffusions and designed patterns place inks by colour
        // Floyd-Steinberg, the one colour diffusion.
        case DitherMethod::kOrdered:
        case DitherMethod::kDiffuse:
        case DitherMethod::kFloydSteinberg:
        case DitherMethod::kAtkinson:
        case DitherMethod::kOstromoukhov:
        case DitherMethod::kZhouFang:
        case DitherMethod::kJarvis:
        case DitherMethod::kStucki:
        case DitherMethod::kSierra:
        case DitherMethod::kSierraLite:
        case DitherMethod::kToneDependent:
        case DitherMethod::kAdaptive:
            break;
    }
    return ColourMethod::kFloydSteinberg;
}

// What each layout's frame is, for the comment of c's header.
std::string frameWhat(const Palette& palette) {
    std::string what = "the " + palette.name + " panel's frame: ";
    switch (palette.layout) {
        case InkLayout::kNibbles:
            return what + "4 bits a pixel (the ink's code), the left pixel in the high nibble";
        case InkLayout::kCrumbs:
        case InkLayout::kLevels:
            return what + "2 bits a pixel (the ink's code), the leftmost in the top bits";
        case InkLayout::kPlanes:
            return what + "the black plane, then the colour plane, 1 bit a pixel, 0 the ink";
    }
    return what;
}

}  // namespace

// A built-in's name is tried first and its palette copied into the result. Otherwise a leading '#'
// decides whether the text is parsed as colours, with the parser's own error handed on, or refused
// as an unknown name with an empty palette.
ChosenPalette choosePalette(std::string_view text) {
    if (const Palette* builtin = findPalette(text)) return {*builtin, {}};
    if (text.starts_with('#')) {
        ParsedPalette parsed = parsePalette(text);
        return {std::move(parsed.palette), std::move(parsed.error)};
    }
    std::string message = "unknown palette '";
    message.append(text).append("': a list of #RRGGBB colours, or one of ");
    message.append(paletteNames());
    return {{}, {Error::Kind::kInvalidOptions, std::move(message)}};
}

std::string paletteNames() {
    std::string names;
    for (const Palette& palette : builtinPalettes()) {
        if (!names.empty()) names += ", ";
        names += palette.name;
    }
    return names;
}

// Position, code and colour must all agree: ink k has code k and the nominal grey kLevelGreys[k].
// The same four greys in reverse order fail at level 0, since an index would then no longer be its
// level.
bool greyPathServes(const Palette& palette) {
    if (palette.inks.size() != 4) return false;
    for (std::size_t level = 0; level < 4; ++level) {
        const Ink& ink = palette.inks[level];
        const std::uint8_t grey = kLevelGreys[level];
        if (ink.code != level || !(ink.nominal == Rgb{grey, grey, grey})) return false;
    }
    return true;
}

// The default, tone-dependent, is not among these; inkOptionsError lets it through separately. A
// method added here needs its own case in colourMethod, or its pixels are placed by
// Floyd-Steinberg.
bool placesInks(DitherMethod method) {
    return method == DitherMethod::kFloydSteinberg || method == DitherMethod::kBayer ||
           method == DitherMethod::kBlueNoise || method == DitherMethod::kNone ||
           method == DitherMethod::kSearch;
}

Error inkOptionsError(const Palette& palette, const EncodeOptions& options) {
    std::string message;
    // The default method's table is trained for greys: a palette without
    // --dither places its inks as floyd-steinberg does (colourMethod).
    if (!placesInks(options.dither) && options.dither != kDefaultDither) {
        message.append("palette '").append(palette.name).append("' is placed by ");
        message.append("floyd-steinberg, search, bayer, blue-noise or none, not ");
        message.append(ditherName(options.dither));
        return {Error::Kind::kInvalidOptions, std::move(message)};
    }
    const EncodeOptions defaults;
    // Options are compared by value, so one given at its default passes unnoticed, while a gamma
    // of 1.8 (180 against the default 100) is refused as --gamma. The first difference in table
    // order is the one named.
    for (const OptionInfo& option : kOptionTable) {
        // The method has been judged above, and the background is what alpha is laid over, so both
        // apply to inks as well.
        if (option.name == "dither" || option.name == "background") continue;
        if (option.get(options) == option.get(defaults)) continue;
        message.append("--").append(option.name).append(" is for the grey panels; palette '");
        message.append(palette.name).append("' takes --dither and --background");
        return {Error::Kind::kInvalidOptions, std::move(message)};
    }
    return {};
}

Inked ditherInks(const Picture& picture, const Palette& palette, const EncodeOptions& options) {
    Inked result;
    if (Error error = inkOptionsError(palette, options)) {
        result.error = std::move(error);
        return result;
    }
    try {
        const std::vector<std::uint8_t> rgb = rgbValues(picture, options.background);
        if (rgb.empty()) {
            // The grey path's check says what is wrong with the picture.
            result.error = ditherPicture(picture, {.dither = DitherMethod::kNone}).error;
            return result;
        }
        // The picture is matched against the nominal inks, not the measured colours that a preview
        // shows.
        const std::vector<Rgb> inks = palette.colours(false);
        result.width = picture.width;
        result.height = picture.height;
        result.indices =
            ditherColours(rgb, picture.width, picture.height, inks, colourMethod(options.dither));
    } catch (const std::bad_alloc&) {
        // The size is set before the indices, so the whole result is cleared: otherwise a failure
        // could leave a width and height with no pixels behind them.
        result = {};
        result.error = {Error::Kind::kOutOfMemory, "out of memory"};
    }
    return result;
}

Dithered inkLevels(const Inked& inked, const Palette& palette) {
    Dithered dithered{.width = inked.width, .height = inked.height, .levels = {}, .frame = {}};
    dithered.levels.resize(inked.indices.size());
    // An index is a position in the palette, not a level: with two inks it is 0 or 1, while the
    // codes of bw are the levels 0 and 3.
    for (std::size_t i = 0; i < inked.indices.size(); ++i)
        dithered.levels[i] = palette.inks[inked.indices[i]].code;
    // Four pixels share a byte and a remainder is dropped: 5 x 2 pixels give 10 / 4 = 2 bytes, and
    // the last two pixels are in levels alone.
    dithered.frame.resize(dithered.levels.size() / 4);
    packPixels(dithered.levels, dithered.frame, inked.width, inked.height);
    return dithered;
}

InkOutput inkOutput(OutputFormat format, const Inked& inked, const Palette& palette,
                    std::string_view cname) {
    InkOutput output;
    switch (format) {
        case OutputFormat::kZqi:
            output.error = {Error::Kind::kInvalidOptions, zqiRefusal(palette)};
            return output;
        case OutputFormat::kPng:
        case OutputFormat::kPreview:
            output.kind = InkOutputKind::kIndexedPng;
            output.colours = palette.colours(format == OutputFormat::kPreview);
            return output;
        case OutputFormat::kRaw:
        case OutputFormat::kC:
        case OutputFormat::kCFrame:
            output.bytes = inkFrame(inked.indices, inked.width, inked.height, palette);
            if (format != OutputFormat::kRaw) {
                // The text is built from the frame in bytes before it replaces that frame, so the
                // order of these two steps matters.
                const std::string text = cArrayHeader(output.bytes, inked.width, inked.height,
                                                      cname, frameWhat(palette));
                output.bytes.assign(text.begin(), text.end());
            }
            return output;
        default:
            break;
    }
    std::string message = "--format ";
    message.append(formatInfo(format).name).append(" holds four greys; palette '");
    message.append(palette.name).append("' takes png, raw, c or preview");
    output.error = {Error::Kind::kInvalidOptions, std::move(message)};
    return output;
}

}  // namespace bmp2zqi
