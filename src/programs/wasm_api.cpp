// SPDX-License-Identifier: MIT
// The page's door into the library, as plain C functions over WebAssembly
// memory. The page runs on one thread, so each call keeps its result in a
// slot of its own until the next call of the same kind; the page copies what
// it keeps. Pictures come in as RGBA rows without gaps, as a canvas gives them.
#include <emscripten/emscripten.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec.h"
#include "pixels/utils.h"

namespace {

using namespace bmp2zqi;

EncodeOptions options;
Encoded encoded;
Decoded decoded;
std::vector<std::uint8_t> preview;  // RGBA of the last decoded picture
std::vector<std::uint8_t> bitmap;   // the last BMP made
std::string lastError;

// Each option the page can set, by the name its control carries. A new option
// of EncodeOptions needs one row here and one control in the page.
struct OptionSetter {
    std::string_view name;
    bool (*set)(EncodeOptions&, double);
    double probe;  // a value other than the default, to ask the library whether a method takes it
};
// A grey of 0 to 255, as every grey option takes it.
bool toGrey(double value, std::uint8_t& grey) {
    if (!(value >= 0 && value <= 255)) return false;
    grey = static_cast<std::uint8_t>(value);
    return true;
}

template <std::size_t Level>
bool setLevel(EncodeOptions& o, double value) {
    return toGrey(value, o.levels[Level]);
}

constexpr OptionSetter kOptionSetters[] = {
    {"background", [](EncodeOptions& o, double value) { return toGrey(value, o.background); }, 0},
    {"strength",
     [](EncodeOptions& o, double value) {
         if (!(value >= 0 && value <= 100)) return false;
         o.strength = static_cast<std::int32_t>(value);
         return true;
     },
     50},
    {"linear",
     [](EncodeOptions& o, double value) {
         if (value != 0 && value != 1) return false;
         o.linear = value == 1;
         return true;
     },
     1},
    {"level0", setLevel<0>, 254},
    {"level1", setLevel<1>, 170},
    {"level2", setLevel<2>, 86},
    {"level3", setLevel<3>, 1},
};

// Whether the method takes the option at all, as the library decides it:
// a tiny picture encoded with only that option changed is refused with
// kInvalidOptions exactly when the method does not take it.
bool takes(DitherMethod method, std::string_view name) {
    for (const OptionSetter& setter : kOptionSetters) {
        if (setter.name != name) continue;
        EncodeOptions probe;
        probe.dither = method;
        if (!setter.set(probe, setter.probe)) return false;
        static constexpr std::uint8_t kPixel[4] = {128, 128, 128, 255};
        const Picture picture{std::span(kPixel), 1, 1, 0, PixelFormat::kRgba};
        return encode(picture, probe).error.kind != Error::Kind::kInvalidOptions;
    }
    return false;
}

Picture rgba(const std::uint8_t* pixels, std::int32_t width, std::int32_t height) {
    const std::size_t size = width > 0 && height > 0 ? static_cast<std::size_t>(width) *
                                                           static_cast<std::size_t>(height) * 4
                                                     : 0;
    return {std::span(pixels, size), width, height, 0, PixelFormat::kRgba};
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

// 1 when the method at `methodIndex` takes the named option, else 0.
EMSCRIPTEN_KEEPALIVE std::int32_t page_method_takes(std::int32_t methodIndex, const char* name) {
    if (methodIndex < 0 || methodIndex >= page_method_count()) return 0;
    return takes(kDitherNames[methodIndex].method, name) ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE void page_reset_options() {
    options = {};
}

// Returns 0 for a name the library does not know or a value out of range.
EMSCRIPTEN_KEEPALIVE std::int32_t page_set_option(const char* name, double value) {
    for (const OptionSetter& setter : kOptionSetters)
        if (setter.name == name) return setter.set(options, value) ? 1 : 0;
    return 0;
}

// Encodes with the method at `methodIndex` of the list above. Returns 0, or
// an error kind with the message in page_error().
EMSCRIPTEN_KEEPALIVE std::int32_t page_encode(const std::uint8_t* pixels, std::int32_t width,
                                              std::int32_t height, std::int32_t methodIndex) {
    if (methodIndex < 0 || methodIndex >= page_method_count()) {
        encoded = {};
        lastError = "unknown dithering method";
        return static_cast<std::int32_t>(Error::Kind::kInvalidPicture);
    }
    EncodeOptions chosen = options;
    chosen.dither = kDitherNames[methodIndex].method;
    encoded = encode(rgba(pixels, width, height), chosen);
    lastError = encoded.error.message;
    return static_cast<std::int32_t>(encoded.error.kind);
}

EMSCRIPTEN_KEEPALIVE const std::uint8_t* page_file_data() {
    return encoded.file.data();
}
EMSCRIPTEN_KEEPALIVE std::int32_t page_file_size() {
    return static_cast<std::int32_t>(encoded.file.size());
}
EMSCRIPTEN_KEEPALIVE std::int32_t page_coding() {
    return encoded.method;
}

// Decodes a .zqi file and draws it in the level greys. Returns 0, or an error
// kind with the message in page_error().
EMSCRIPTEN_KEEPALIVE std::int32_t page_decode(const std::uint8_t* file, std::int32_t size) {
    decoded = decode(std::span(file, size > 0 ? static_cast<std::size_t>(size) : 0));
    lastError = decoded.error.message;
    if (decoded.error) {
        preview.clear();
        return static_cast<std::int32_t>(decoded.error.kind);
    }
    preview.resize(decoded.levels.size() * 4);
    for (std::size_t i = 0; i < decoded.levels.size(); ++i) {
        const std::uint8_t grey = levelTable[decoded.levels[i]];
        preview[4 * i] = preview[4 * i + 1] = preview[4 * i + 2] = grey;
        preview[4 * i + 3] = 255;
    }
    return 0;
}

EMSCRIPTEN_KEEPALIVE std::int32_t page_decoded_width() {
    return decoded.width;
}
EMSCRIPTEN_KEEPALIVE std::int32_t page_decoded_height() {
    return decoded.height;
}
EMSCRIPTEN_KEEPALIVE std::int32_t page_decoded_coding() {
    return decoded.method;
}
EMSCRIPTEN_KEEPALIVE std::int32_t page_decoded_fill() {
    return decoded.fill;
}
EMSCRIPTEN_KEEPALIVE std::int32_t page_decoded_payload_size() {
    return decoded.payloadSize;
}
// Counts fit in a double exactly: a picture has at most 65535 x 65535 pixels.
EMSCRIPTEN_KEEPALIVE double page_decoded_level_count(std::int32_t level) {
    if (level < 0 || level > 3) return 0;
    return static_cast<double>(decoded.levelCounts[static_cast<std::size_t>(level)]);
}
EMSCRIPTEN_KEEPALIVE const std::uint8_t* page_preview_data() {
    return preview.data();
}

// The 24-bit BMP of a picture (transparency laid over the background option),
// which the converter reads back to the same greys. Returns its size, 0 when
// the picture is not valid.
EMSCRIPTEN_KEEPALIVE std::int32_t page_bmp(const std::uint8_t* pixels, std::int32_t width,
                                           std::int32_t height) {
    bitmap = bmp24(rgba(pixels, width, height), options.background);
    return static_cast<std::int32_t>(bitmap.size());
}
EMSCRIPTEN_KEEPALIVE const std::uint8_t* page_bmp_data() {
    return bitmap.data();
}

EMSCRIPTEN_KEEPALIVE const char* page_error() {
    return lastError.c_str();
}

}  // extern "C"
