// SPDX-License-Identifier: MIT
// The page's door into the library, as plain C functions over WebAssembly
// memory. The page runs on one thread, so each call keeps its result in a
// slot of its own until the next call of the same kind; the page copies what
// it keeps. Pictures come in as RGBA rows without gaps, as a canvas gives them.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec.h"
#include "codec_colour.h"
#include "format/outputs.h"
#include "pixels/colour.h"
#include "pixels/quality.h"

namespace {

using namespace bmp2zqi;

// What the page has made so far, which its calls read back: the page's one
// state, in one place.
struct PageState {
    EncodeOptions options;
    Encoded encoded;
    Decoded decoded;
    std::vector<std::uint8_t> preview;      // RGBA of the last decoded or dithered picture
    std::vector<std::uint8_t> shownLevels;  // its levels
    std::vector<std::uint8_t> bitmap;       // the last BMP made
    std::vector<std::uint8_t> output;       // the last download made in a device format
    std::string lastError;
    std::string facts;  // the page's facts as JSON, made once
    std::string panel;  // the last panel profile read, as JSON
};
PageState page;

// The option and the value a control of the page sets: "strength" is the
// option of that name; "level2" the third value of the option whose values
// are each a "level"; "dpi" the part of that name of a pair.
struct Control {
    const OptionInfo* option = nullptr;
    std::size_t slot = 0;
};

Control controlOf(std::string_view name) {
    if (const OptionInfo* option = findOption(name); option && option->count() == 1)
        return {option, 0};
    for (const OptionInfo& option : kOptionTable) {
        for (std::size_t i = 0; i < option.parts.size(); ++i)
            if (!option.parts[i].empty() && option.parts[i] == name) return {&option, i};
        if (option.each.empty() || !name.starts_with(option.each)) continue;
        const std::string_view rest = name.substr(option.each.size());
        if (rest.size() == 1 && rest[0] >= '0' &&
            static_cast<std::size_t>(rest[0] - '0') < option.count())
            return {&option, static_cast<std::size_t>(rest[0] - '0')};
    }
    return {};
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

template <class Items, class Show>
std::string list(const Items& items, Show show) {
    std::string out = "[";
    for (const auto& item : items) out += (out.size() > 1 ? "," : "") + show(item);
    return out + "]";
}

std::string optionJson(const OptionInfo& option) {
    constexpr std::string_view kKinds[] = {"method", "number", "switch", "greys", "pair", "text"};
    std::vector<std::string> methods;
    for (const DitherName& method : kDitherNames)
        if (takes(option, method.method)) methods.emplace_back(method.name);
    const std::span<const std::int32_t> defaults(option.defaults.data(), option.count());
    const auto number = [](std::int32_t value) { return std::to_string(value); };
    return "{\"name\":" + quoted(option.name) +
           ",\"kind\":" + quoted(kKinds[static_cast<std::size_t>(option.kind)]) +
           ",\"min\":" + number(option.min) + ",\"max\":" + number(option.max) +
           ",\"defaults\":" + list(defaults, number) + ",\"scale\":" + number(option.scale) +
           ",\"methods\":" + list(methods, quoted) + ",\"label\":" + quoted(option.label) +
           ",\"each\":" + quoted(option.each) + ",\"parts\":" + list(option.parts, quoted) + "}";
}

std::string formatJson(const OutputFormatInfo& format) {
    const auto flag = [](bool value) { return std::string(value ? "true" : "false"); };
    return "{\"name\":" + quoted(format.name) + ",\"extension\":" + quoted(format.extension) +
           ",\"label\":" + quoted(format.label) + ",\"holdsZqi\":" + flag(format.is.holdsZqi) +
           ",\"takesName\":" + flag(format.is.takesName) +
           ",\"byExtension\":" + flag(format.is.byExtension) +
           ",\"pngDepth\":" + std::to_string(format.is.pngDepth) + "}";
}

// The library's facts that the page shows or checks, so that it names none
// of them itself.
std::string makeFacts() {
    std::vector<std::string_view> methods;
    std::vector<std::string_view> inkMethods;
    for (const DitherName& method : kDitherNames) {
        methods.push_back(method.name);
        if (placesInks(method.method)) inkMethods.push_back(method.name);
    }
    // The formats that hold a colour palette's inks (Spectra 6's stands for
    // every palette not coded as levels).
    std::vector<std::string_view> inkFormats;
    for (const OutputFormatInfo& format : outputFormats())
        if (!inkOutput(format.format, {}, *findPalette("spectra6"), "").error)
            inkFormats.push_back(format.name);
    // The palettes coded as levels, which the grey formats write.
    std::vector<std::string_view> levelPalettes;
    for (const Palette& palette : builtinPalettes())
        if (palette.layout == InkLayout::kLevels) levelPalettes.push_back(palette.name);
    const auto number = [](auto value) { return std::to_string(value); };
    return "{\"methods\":" + list(methods, quoted) +
           ",\"defaultMethod\":" + number(methodIndex(EncodeOptions{}.dither)) +
           ",\"codings\":" + list(kMethodNames, quoted) +
           ",\"levelGreys\":" + list(kLevelGreys, number) + ",\"maxPixels\":" + number(kMaxPixels) +
           ",\"maxSide\":" + number(kMaxSide) + ",\"maxOutputPixels\":" + number(kMaxOutputPixels) +
           ",\"options\":" + list(kOptionTable, optionJson) +
           ",\"formats\":" + list(outputFormats(), formatJson) + ",\"palettes\":" +
           list(builtinPalettes(), [](const Palette& palette) { return quoted(palette.name); }) +
           ",\"inkMethods\":" + list(inkMethods, quoted) +
           ",\"inkFormats\":" + list(inkFormats, quoted) +
           ",\"levelPalettes\":" + list(levelPalettes, quoted) + "}";
}

Picture rgba(const std::uint8_t* pixels, std::int32_t width, std::int32_t height) {
    const std::size_t size = width > 0 && height > 0 ? static_cast<std::size_t>(width) *
                                                           static_cast<std::size_t>(height) * 4
                                                     : 0;
    return {std::span(pixels, size), width, height, 0, PixelFormat::kRgba};
}

// The options as zqi encode passes them: only those the method takes.
EncodeOptions optionsFor(std::int32_t methodIndex) {
    EncodeOptions chosen = page.options;
    chosen.dither = kDitherNames[methodIndex].method;
    return takenOptions(chosen);
}

// Each level in the grey the options give it: the panel's, when the page
// was told them, so that the preview looks like the panel.
void drawLevels(std::span<const std::uint8_t> levels) {
    page.preview.resize(levels.size() * 4);
    for (std::size_t i = 0; i < levels.size(); ++i) {
        const std::uint8_t grey = page.options.levels[levels[i] & 3];
        page.preview[4 * i] = page.preview[4 * i + 1] = page.preview[4 * i + 2] = grey;
        page.preview[4 * i + 3] = 255;
    }
}

// The bytes of one format of the library's table, as zqi encode --format
// writes them (a PNG's rows: the page adds the chunks), so that both give
// one file.
Error makeOutput(const Picture& picture, const EncodeOptions& chosen, std::string_view name,
                 std::string_view cName) {
    page.output.clear();
    const OutputFormatInfo* format = formatNamed(name);
    if (format == nullptr)
        return {Error::Kind::kInvalidOptions, "unknown format " + std::string(name)};
    Encoded file;
    Dithered levels;
    if (format->is.holdsZqi) {
        file = encode(picture, chosen);
        if (file.error) return file.error;
    } else {
        levels = ditherPicture(picture, chosen);
        if (levels.error) return levels.error;
    }
    page.output = format->write({.levels = levels.levels,
                                 .frame = levels.frame,
                                 .zqi = file.file,
                                 .coding = format->is.holdsZqi ? methodName(file.method) : "",
                                 .width = picture.width,
                                 .height = picture.height,
                                 .greys = chosen.levels,
                                 .name = cName});
    return {};
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE std::int32_t page_method_count() {
    return static_cast<std::int32_t>(std::size(kDitherNames));
}

// The method that the library uses when none is named.
EMSCRIPTEN_KEEPALIVE std::int32_t page_default_method() {
    const DitherMethod method = EncodeOptions{}.dither;
    for (std::size_t i = 0; i < std::size(kDitherNames); ++i)
        if (kDitherNames[i].method == method) return static_cast<std::int32_t>(i);
    return 0;
}

// Names are string literals, so their views end in a zero byte.
EMSCRIPTEN_KEEPALIVE const char* page_method_name(std::int32_t index) {
    if (index < 0 || index >= page_method_count()) return nullptr;
    return kDitherNames[index].name.data();
}

// The library's facts and its table of options, as JSON.
EMSCRIPTEN_KEEPALIVE const char* page_facts() {
    if (page.facts.empty()) page.facts = makeFacts();
    return page.facts.c_str();
}

// 1 when the method at `methodIndex` takes the named control's option, else 0.
EMSCRIPTEN_KEEPALIVE std::int32_t page_method_takes(std::int32_t methodIndex, const char* name) {
    const Control control = controlOf(name);
    if (methodIndex < 0 || methodIndex >= page_method_count() || !control.option) return 0;
    return takes(*control.option, kDitherNames[methodIndex].method) ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE void page_reset_options() {
    page.options = {};
}

// `value` as a user writes it (a gamma of 1.8, not the table's 180).
// Returns 0 for a name the library does not know or a value out of range.
EMSCRIPTEN_KEEPALIVE std::int32_t page_set_option(const char* name, double value) {
    const Control control = controlOf(name);
    if (!control.option || control.option->kind == OptionKind::kMethod) return 0;
    const OptionInfo& option = *control.option;
    const double held = std::round(value * option.scale);
    if (!(held >= option.min && held <= option.max)) return 0;
    OptionValues values = option.get(page.options);
    values[control.slot] = static_cast<std::int32_t>(held);
    option.set(page.options, values);
    return 1;
}

// A panel profile (the text of a zqi --panel file) as JSON: the method it
// names, if any, the keys it gives, and the value of each control it sets,
// as a user writes it.
// Returns nothing, with the message in page_error(), for a bad profile.
EMSCRIPTEN_KEEPALIVE const char* page_read_panel(const char* text) {
    const PanelProfile profile = readPanel(text);
    page.lastError = profile.error.message;
    if (profile.error) return nullptr;
    std::string method = "null";
    std::vector<std::string> values;
    for (const OptionInfo* option : profile.given) {
        const OptionValues set = option->get(profile.options);
        if (option->kind == OptionKind::kMethod) {
            method = quoted(showValues(*option, set));
        } else if (option->kind == OptionKind::kGreys) {
            for (std::size_t i = 0; i < option->count(); ++i)
                values.push_back(quoted(std::string(option->each) + std::to_string(i)) + ":" +
                                 std::to_string(set[i]));
        } else if (option->kind == OptionKind::kPair) {
            for (std::size_t i = 0; i < option->count(); ++i)
                values.push_back(quoted(option->parts[i]) + ":" +
                                 showNumber(set[i], option->scale));
        } else {
            values.push_back(quoted(option->name) + ":" + showNumber(set[0], option->scale));
        }
    }
    std::vector<std::string_view> keys;
    for (const OptionInfo* option : profile.given) keys.push_back(option->name);
    // The inks it names (a built-in's name or the measured #RRGGBB,...), if any.
    std::string palette = "null";
    for (const PanelSetting& setting : profile.device)
        if (setting.key == "palette") palette = quoted(setting.value);
    page.panel = "{\"method\":" + method + ",\"palette\":" + palette +
                 ",\"keys\":" + list(keys, quoted) + ",\"values\":{";
    for (std::size_t i = 0; i < values.size(); ++i) page.panel += (i > 0 ? "," : "") + values[i];
    page.panel += "}}";
    return page.panel.c_str();
}

// Encodes with the method at `methodIndex` of the list above. Returns 0, or
// an error kind with the message in page_error().
EMSCRIPTEN_KEEPALIVE std::int32_t page_encode(const std::uint8_t* pixels, std::int32_t width,
                                              std::int32_t height, std::int32_t methodIndex) {
    if (methodIndex < 0 || methodIndex >= page_method_count()) {
        page.encoded = {};
        page.lastError = "unknown dithering method";
        return static_cast<std::int32_t>(Error::Kind::kInvalidOptions);
    }
    EncodeOptions chosen = page.options;
    chosen.dither = kDitherNames[methodIndex].method;
    page.encoded = encode(rgba(pixels, width, height), chosen);
    page.lastError = page.encoded.error.message;
    return static_cast<std::int32_t>(page.encoded.error.kind);
}

EMSCRIPTEN_KEEPALIVE const std::uint8_t* page_file_data() {
    return page.encoded.file.data();
}
EMSCRIPTEN_KEEPALIVE std::int32_t page_file_size() {
    return static_cast<std::int32_t>(page.encoded.file.size());
}
EMSCRIPTEN_KEEPALIVE std::int32_t page_coding() {
    return page.encoded.method;
}

// Decodes a .zqi file and draws it in the level greys. Returns 0, or an error
// kind with the message in page_error().
EMSCRIPTEN_KEEPALIVE std::int32_t page_decode(const std::uint8_t* file, std::int32_t size) {
    page.decoded = decode(std::span(file, size > 0 ? static_cast<std::size_t>(size) : 0));
    page.lastError = page.decoded.error.message;
    if (page.decoded.error) {
        page.preview.clear();
        return static_cast<std::int32_t>(page.decoded.error.kind);
    }
    drawLevels(page.decoded.levels);
    page.shownLevels = page.decoded.levels;
    return 0;
}

// Dithers a picture of up to kMaxOutputPixels, too large for a .zqi, and
// draws its levels for page_preview_data(). Returns 0, or an error kind with
// the message in page_error().
EMSCRIPTEN_KEEPALIVE std::int32_t page_dither(const std::uint8_t* pixels, std::int32_t width,
                                              std::int32_t height, std::int32_t methodIndex) {
    page.preview.clear();
    if (methodIndex < 0 || methodIndex >= page_method_count()) {
        page.lastError = "unknown dithering method";
        return static_cast<std::int32_t>(Error::Kind::kInvalidOptions);
    }
    const Dithered levels = ditherPicture(rgba(pixels, width, height), optionsFor(methodIndex));
    page.lastError = levels.error.message;
    if (levels.error) return static_cast<std::int32_t>(levels.error.kind);
    drawLevels(levels.levels);
    page.shownLevels = levels.levels;
    return 0;
}

// The picture in a format of the facts' "formats" (for one with a "pngDepth",
// the rows of its PNG); the C formats' name is made from `stem`, the file's
// name without its extension,
// as zqi makes it from -o. Returns its size, or -1 with the message in
// page_error().
EMSCRIPTEN_KEEPALIVE std::int32_t page_output(const std::uint8_t* pixels, std::int32_t width,
                                              std::int32_t height, std::int32_t methodIndex,
                                              const char* format, const char* stem) {
    if (methodIndex < 0 || methodIndex >= page_method_count()) {
        page.lastError = "unknown dithering method";
        return -1;
    }
    const Error error = makeOutput(rgba(pixels, width, height), optionsFor(methodIndex), format,
                                   cIdentifierFor(stem));
    page.lastError = error.message;
    return error ? -1 : static_cast<std::int32_t>(page.output.size());
}
// The picture in a palette's inks (a built-in's name or #RRGGBB,...) by the
// method at `methodIndex`, as zqi encode --palette places them: the preview
// in the colours the panel shows (measured where published) for
// page_preview_data(), and the driver's frame, zqi encode --format raw's
// bytes, for page_output_data(). Returns the frame's size, or -1 with the
// message in page_error().
EMSCRIPTEN_KEEPALIVE std::int32_t page_inks(const std::uint8_t* pixels, std::int32_t width,
                                            std::int32_t height, std::int32_t methodIndex,
                                            const char* name) {
    page.preview.clear();
    page.output.clear();
    const ChosenPalette chosen = choosePalette(name);
    page.lastError = methodIndex < 0 || methodIndex >= page_method_count()
                         ? "unknown dithering method"
                         : chosen.error.message;
    if (!page.lastError.empty()) return -1;
    const Picture picture = rgba(pixels, width, height);
    if (greyPathServes(chosen.palette)) {
        const Dithered levels = ditherPicture(picture, optionsFor(methodIndex));
        page.lastError = levels.error.message;
        if (levels.error) return -1;
        drawLevels(levels.levels);
        page.output = levels.frame;
        return static_cast<std::int32_t>(page.output.size());
    }
    const Palette& palette = chosen.palette;
    const Inked inked = ditherInks(
        picture, palette,
        {.dither = kDitherNames[methodIndex].method, .background = page.options.background});
    page.lastError = inked.error.message;
    if (inked.error) return -1;
    const std::vector<std::uint8_t> rgb = inkPicture(inked.indices, palette.colours(true));
    page.preview.resize(inked.indices.size() * 4);
    for (std::size_t i = 0; i < inked.indices.size(); ++i) {
        std::copy_n(&rgb[3 * i], 3, &page.preview[4 * i]);
        page.preview[4 * i + 3] = 255;
    }
    page.output = palette.layout == InkLayout::kLevels
                      ? inkLevels(inked, palette).frame
                      : inkOutput(OutputFormat::kRaw, inked, palette, "").bytes;
    return static_cast<std::int32_t>(page.output.size());
}

// The picture in a palette's inks as an output format holds it, as zqi
// encode --palette P --format F writes it: raw and c, the bytes (c's name
// made from `stem`, as page_output); png and preview, the indices, one a
// pixel, for page_output_data(), and the PLTE's colours (red, green, blue
// of each) for page_preview_data(), which the page packs into an indexed
// PNG. A palette coded as levels (bw, grey4) goes as the grey formats do.
// Returns the bytes' size, or -1 with the message in page_error().
EMSCRIPTEN_KEEPALIVE std::int32_t page_ink_file(const std::uint8_t* pixels, std::int32_t width,
                                                std::int32_t height, std::int32_t methodIndex,
                                                const char* name, const char* formatName,
                                                const char* stem) {
    page.preview.clear();
    page.output.clear();
    const ChosenPalette chosen = choosePalette(name);
    const OutputFormatInfo* format = formatNamed(formatName);
    page.lastError = methodIndex < 0 || methodIndex >= page_method_count()
                         ? "unknown dithering method"
                     : format == nullptr ? "unknown format " + std::string(formatName)
                                         : chosen.error.message;
    if (page.lastError.empty() && chosen.palette.layout == InkLayout::kLevels)
        page.lastError =
            "palette '" + chosen.palette.name + "' is coded as levels: the grey formats write it";
    if (!page.lastError.empty()) return -1;
    const Inked inked = ditherInks(
        rgba(pixels, width, height), chosen.palette,
        {.dither = kDitherNames[methodIndex].method, .background = page.options.background});
    InkOutput output = inkOutput(format->format, inked, chosen.palette, cIdentifierFor(stem));
    page.lastError = inked.error ? inked.error.message : output.error.message;
    if (!page.lastError.empty()) return -1;
    if (output.kind == InkOutputKind::kIndexedPng) {
        page.output = inked.indices;
        for (const Rgb& c : output.colours)
            page.preview.insert(page.preview.end(), {c.r, c.g, c.b});
    } else {
        page.output.assign(output.bytes.begin(), output.bytes.end());
    }
    return static_cast<std::int32_t>(page.output.size());
}

// The number of PLTE colours page_ink_file gave (0 for a format of bytes).
EMSCRIPTEN_KEEPALIVE std::int32_t page_ink_colour_count() {
    return static_cast<std::int32_t>(page.preview.size() / 3);
}

EMSCRIPTEN_KEEPALIVE const std::uint8_t* page_output_data() {
    return page.output.data();
}

EMSCRIPTEN_KEEPALIVE std::int32_t page_decoded_width() {
    return page.decoded.width;
}
EMSCRIPTEN_KEEPALIVE std::int32_t page_decoded_height() {
    return page.decoded.height;
}
EMSCRIPTEN_KEEPALIVE std::int32_t page_decoded_coding() {
    return page.decoded.method;
}
EMSCRIPTEN_KEEPALIVE std::int32_t page_decoded_fill() {
    return page.decoded.fill;
}
EMSCRIPTEN_KEEPALIVE std::int32_t page_decoded_payload_size() {
    return page.decoded.payloadSize;
}
// Counts fit in a double exactly: a picture has at most 65535 x 65535 pixels.
EMSCRIPTEN_KEEPALIVE double page_decoded_level_count(std::int32_t level) {
    if (level < 0 || level > 3) return 0;
    return static_cast<double>(page.decoded.levelCounts[static_cast<std::size_t>(level)]);
}
EMSCRIPTEN_KEEPALIVE const std::uint8_t* page_preview_data() {
    return page.preview.data();
}

// How close the last picture decoded or dithered looks to `pixels`, the
// picture it was made from with the method at `methodIndex`: the HVS PSNR
// in dB of bench/quality (its levels shown in the greys of the method's
// --levels, seen at its --viewing). NaN when the sizes differ.
EMSCRIPTEN_KEEPALIVE double page_hvs_psnr(const std::uint8_t* pixels, std::int32_t width,
                                          std::int32_t height, std::int32_t methodIndex) {
    if (methodIndex < 0 || methodIndex >= page_method_count() || width <= 0 || height <= 0 ||
        page.shownLevels.size() !=
            static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
        return std::numeric_limits<double>::quiet_NaN();
    const EncodeOptions chosen = optionsFor(methodIndex);
    const std::vector<std::uint8_t> rgb = rgbValues(rgba(pixels, width, height), chosen.background);
    if (rgb.empty()) return std::numeric_limits<double>::quiet_NaN();
    // Seen as search aims: from the viewing option.
    const Viewing viewing{.dpi = static_cast<double>(chosen.viewing[0]) / kViewingScale,
                          .distanceInches = static_cast<double>(chosen.viewing[1]) / kViewingScale};
    return hvsPsnr(sourceLight(rgb), page.shownLevels, width, height, chosen.levels, viewing);
}

// The 24-bit BMP of a picture (transparency laid over the background option),
// which the converter reads back to the same greys. Returns its size, 0 when
// the picture is not valid.
EMSCRIPTEN_KEEPALIVE std::int32_t page_bmp(const std::uint8_t* pixels, std::int32_t width,
                                           std::int32_t height) {
    page.bitmap = bmp24(rgba(pixels, width, height), page.options.background);
    return static_cast<std::int32_t>(page.bitmap.size());
}
EMSCRIPTEN_KEEPALIVE const std::uint8_t* page_bmp_data() {
    return page.bitmap.data();
}

EMSCRIPTEN_KEEPALIVE const char* page_error() {
    return page.lastError.c_str();
}

}  // extern "C"
