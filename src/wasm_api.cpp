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
#include "utils.h"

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
};
constexpr OptionSetter kOptionSetters[] = {
    {"background",
     [](EncodeOptions& o, double value) {
         if (!(value >= 0 && value <= 255)) return false;
         o.background = static_cast<std::uint8_t>(value);
         return true;
     }},
};

Picture rgba(const std::uint8_t* pixels, std::int32_t width, std::int32_t height) {
    const std::size_t size = width > 0 && height > 0 ? static_cast<std::size_t>(width) *
                                                           static_cast<std::size_t>(height) * 4
                                                     : 0;
    return {std::span(pixels, size), width, height, 0, PixelFormat::kRgba};
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE std::int32_t zqi_method_count() {
    return static_cast<std::int32_t>(std::size(kDitherNames));
}

// Names are string literals, so their views end in a zero byte.
EMSCRIPTEN_KEEPALIVE const char* zqi_method_name(std::int32_t index) {
    if (index < 0 || index >= zqi_method_count()) return nullptr;
    return kDitherNames[index].name.data();
}

EMSCRIPTEN_KEEPALIVE void zqi_reset_options() {
    options = {};
}

// Returns 0 for a name the library does not know or a value out of range.
EMSCRIPTEN_KEEPALIVE std::int32_t zqi_set_option(const char* name, double value) {
    for (const OptionSetter& setter : kOptionSetters)
        if (setter.name == name) return setter.set(options, value) ? 1 : 0;
    return 0;
}

// Encodes with the method at `methodIndex` of the list above. Returns 0, or
// an error kind with the message in zqi_error().
EMSCRIPTEN_KEEPALIVE std::int32_t zqi_encode(const std::uint8_t* pixels, std::int32_t width,
                                             std::int32_t height, std::int32_t methodIndex) {
    if (methodIndex < 0 || methodIndex >= zqi_method_count()) {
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

EMSCRIPTEN_KEEPALIVE const std::uint8_t* zqi_file_data() {
    return encoded.file.data();
}
EMSCRIPTEN_KEEPALIVE std::int32_t zqi_file_size() {
    return static_cast<std::int32_t>(encoded.file.size());
}
EMSCRIPTEN_KEEPALIVE std::int32_t zqi_coding() {
    return encoded.method;
}

// Decodes a .zqi file and draws it in the level greys. Returns 0, or an error
// kind with the message in zqi_error().
EMSCRIPTEN_KEEPALIVE std::int32_t zqi_decode(const std::uint8_t* file, std::int32_t size) {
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

EMSCRIPTEN_KEEPALIVE std::int32_t zqi_decoded_width() {
    return decoded.width;
}
EMSCRIPTEN_KEEPALIVE std::int32_t zqi_decoded_height() {
    return decoded.height;
}
EMSCRIPTEN_KEEPALIVE std::int32_t zqi_decoded_coding() {
    return decoded.method;
}
EMSCRIPTEN_KEEPALIVE std::int32_t zqi_decoded_fill() {
    return decoded.fill;
}
EMSCRIPTEN_KEEPALIVE std::int32_t zqi_decoded_payload_size() {
    return decoded.payloadSize;
}
// Counts fit in a double exactly: a picture has at most 65535 x 65535 pixels.
EMSCRIPTEN_KEEPALIVE double zqi_decoded_level_count(std::int32_t level) {
    if (level < 0 || level > 3) return 0;
    return static_cast<double>(decoded.levelCounts[static_cast<std::size_t>(level)]);
}
EMSCRIPTEN_KEEPALIVE const std::uint8_t* zqi_preview_data() {
    return preview.data();
}

// The 24-bit BMP of a picture (transparency laid over the background option),
// which the converter reads back to the same greys. Returns its size, 0 when
// the picture is not valid.
EMSCRIPTEN_KEEPALIVE std::int32_t zqi_bmp(const std::uint8_t* pixels, std::int32_t width,
                                          std::int32_t height) {
    bitmap = bmp24(rgba(pixels, width, height), options.background);
    return static_cast<std::int32_t>(bitmap.size());
}
EMSCRIPTEN_KEEPALIVE const std::uint8_t* zqi_bmp_data() {
    return bitmap.data();
}

EMSCRIPTEN_KEEPALIVE const char* zqi_error() {
    return lastError.c_str();
}

}  // extern "C"
