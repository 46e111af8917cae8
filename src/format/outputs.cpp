// SPDX-License-Identifier: MIT
#include "format/outputs.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace bmp2zqi {
namespace {

std::size_t count(std::int32_t value) {
    return static_cast<std::size_t>(std::max(value, 0));
}

std::uint8_t levelAt(std::span<const std::uint8_t> levels, std::size_t index) {
    return index < levels.size() ? static_cast<std::uint8_t>(levels[index] & 3) : 0;
}

// Rows of `bytesPerRow` bytes, `perByte` pixels to a byte, each pixel's bits
// from `bits(level)` placed by `shift(column in byte)`; padding is `pad`.
// They are appended to `out`.
template <class Bits, class Shift>
void packRows(OutputBytes& out, std::span<const std::uint8_t> levels, std::int32_t width,
              std::int32_t height, std::size_t perByte, std::uint8_t pad, Bits bits, Shift shift) {
    const std::size_t w = count(width);
    const std::size_t rowBytes = (w + perByte - 1) / perByte;
    const std::size_t start = out.size();
    out.resize(start + rowBytes * count(height), pad);
    for (std::size_t y = 0; y < count(height); ++y) {
        std::uint8_t* row = out.data() + start + y * rowBytes;
        for (std::size_t x = 0; x < w; ++x) {
            const unsigned at = shift(x % perByte);
            const unsigned mask = (1u << (8 / perByte)) - 1;
            std::uint8_t& byte = row[x / perByte];
            byte = static_cast<std::uint8_t>((byte & ~(mask << at)) |
                                             (bits(levelAt(levels, y * w + x)) << at));
        }
    }
}

void appendHex(std::string& text, std::span<const std::uint8_t> bytes) {
    char hex[8];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        text += i % 12 == 0 ? "\n   " : "";
        std::snprintf(hex, sizeof hex, " 0x%02x,", bytes[i]);
        text += hex;
    }
    text += "\n";
}

std::string upper(std::string_view name) {
    std::string text(name);
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

void putLe16(OutputBytes& out, std::size_t at, std::uint32_t value) {
    out[at] = static_cast<std::uint8_t>(value & 0xFF);
    out[at + 1] = static_cast<std::uint8_t>(value >> 8 & 0xFF);
}

constexpr std::uint8_t kLvglMagic = 0x19;     // LV_IMAGE_HEADER_MAGIC: version 9
constexpr std::uint8_t kLvglI2 = 0x08;        // LV_COLOR_FORMAT_I2
constexpr std::size_t kLvglHeaderBytes = 12;  // sizeof(lv_image_header_t)

}  // namespace

OutputBytes epaperPlanes(std::span<const std::uint8_t> levels, std::int32_t width,
                         std::int32_t height) {
    const auto msbFirst = [](std::size_t column) { return static_cast<unsigned>(7 - column); };
    // The planes' bits are the level's two bits inverted: white is 1 in both.
    OutputBytes planes;
    packRows(
        planes, levels, width, height, 8, 0xFF,
        [](std::uint8_t level) { return (level >> 1 & 1u) ^ 1u; }, msbFirst);
    packRows(
        planes, levels, width, height, 8, 0xFF,
        [](std::uint8_t level) { return (level & 1u) ^ 1u; }, msbFirst);
    return planes;
}

OutputBytes epdiyPixels(std::span<const std::uint8_t> levels, std::int32_t width,
                        std::int32_t height) {
    OutputBytes out;
    packRows(
        out, levels, width, height, 2, 0xFF,
        [](std::uint8_t level) { return static_cast<unsigned>(15 - 5 * level); },
        [](std::size_t column) { return static_cast<unsigned>(4 * column); });
    return out;
}

std::uint32_t lvglStride(std::int32_t width) {
    return static_cast<std::uint32_t>((count(width) + 3) / 4);
}

OutputBytes lvglData(std::span<const std::uint8_t> levels, std::int32_t width, std::int32_t height,
                     const std::array<std::uint8_t, 4>& greys) {
    OutputBytes out;
    for (const std::uint8_t grey : greys) {
        for (const std::uint8_t byte : {grey, grey, grey, std::uint8_t{0xFF}}) out.push_back(byte);
    }
    packRows(
        out, levels, width, height, 4, 0, [](std::uint8_t level) { return unsigned{level}; },
        [](std::size_t column) { return static_cast<unsigned>(6 - 2 * column); });
    return out;
}

OutputBytes lvglBinary(std::span<const std::uint8_t> levels, std::int32_t width,
                       std::int32_t height, const std::array<std::uint8_t, 4>& greys) {
    const OutputBytes data = lvglData(levels, width, height, greys);
    OutputBytes out(kLvglHeaderBytes + data.size(), 0);
    out[0] = kLvglMagic;
    out[1] = kLvglI2;
    putLe16(out, 4, static_cast<std::uint32_t>(width));
    putLe16(out, 6, static_cast<std::uint32_t>(height));
    putLe16(out, 8, lvglStride(width));
    std::copy(data.begin(), data.end(), out.begin() + kLvglHeaderBytes);
    return out;
}

std::string lvglSource(std::span<const std::uint8_t> levels, std::int32_t width,
                       std::int32_t height, const std::array<std::uint8_t, 4>& greys,
                       std::string_view name) {
    const std::string n(name);
    const std::string w = std::to_string(width), h = std::to_string(height),
                      stride = std::to_string(lvglStride(width));
    const OutputBytes data = lvglData(levels, width, height, greys);
    std::string text = "/* " + n + ": " + w + " x " + h +
                       ", an LVGL v9 image in I2 (four greys), made by zqi. */\n"
                       "#if defined(LV_LVGL_H_INCLUDE_SIMPLE)\n#include \"lvgl.h\"\n#else\n"
                       "#include \"lvgl/lvgl.h\"\n#endif\n\n"
                       "static const uint8_t " +
                       n + "_map[" + std::to_string(data.size()) + "] = {";
    appendHex(text, data);
    // One nested initializer with the members in their declared order (which
    // LVGL reverses on big-endian machines) compiles as C99 and as C++; the
    // extern declaration keeps the descriptor's external linkage in C++ too.
    text += "};\n\nextern const lv_image_dsc_t " + n + ";\nconst lv_image_dsc_t " + n +
            " = {\n"
            "#if defined(LV_BIG_ENDIAN_SYSTEM) && LV_BIG_ENDIAN_SYSTEM\n"
            "    .header = {.reserved_2 = 0, .stride = " +
            stride + ", .h = " + h + ", .w = " + w +
            ", .flags = 0,\n"
            "               .cf = LV_COLOR_FORMAT_I2, .magic = LV_IMAGE_HEADER_MAGIC},\n"
            "#else\n"
            "    .header = {.magic = LV_IMAGE_HEADER_MAGIC, .cf = LV_COLOR_FORMAT_I2, .flags = 0,\n"
            "               .w = " +
            w + ", .h = " + h + ", .stride = " + stride + ", .reserved_2 = 0},\n#endif\n" +
            "    .data_size = sizeof " + n + "_map,\n    .data = " + n + "_map,\n};\n";
    return text;
}

std::string cArrayHeader(std::span<const std::uint8_t> bytes, std::int32_t width,
                         std::int32_t height, std::string_view name, std::string_view what) {
    const std::string n(name);
    const std::string macro = upper(name);
    const std::string guard = "ZQI_" + macro + "_H";
    std::string text = "/* " + n + ": " + std::to_string(width) + " x " + std::to_string(height) +
                       ", " + std::string(what) + ", made by zqi. */\n#ifndef " + guard +
                       "\n#define " + guard + "\n\n#include <stdint.h>\n\n#define " + macro +
                       "_WIDTH " + std::to_string(width) + "\n#define " + macro + "_HEIGHT " +
                       std::to_string(height) + "\n#define " + macro + "_BYTES " +
                       std::to_string(bytes.size()) + "\n\n";
    // An AVR's RAM (2 KB on an ATmega328P) holds no picture: there the array
    // stays in flash, read with memcpy_P or pgm_read_byte.
    text +=
        "#ifndef ZQI_PROGMEM\n#if defined(__AVR__)\n#include <avr/pgmspace.h>\n"
        "#define ZQI_PROGMEM PROGMEM\n#else\n#define ZQI_PROGMEM\n#endif\n#endif\n\n";
    // C has no arrays of no elements: an empty frame keeps one byte.
    const std::size_t length = std::max<std::size_t>(bytes.size(), 1);
    text += "static const uint8_t " + n + "[" + std::to_string(length) + "] ZQI_PROGMEM = {";
    if (bytes.empty()) {
        text += "0";
    } else {
        appendHex(text, bytes);
    }
    text += "};\n\n#endif\n";
    return text;
}

namespace {

// Why one name that generated C defines (the array, its macros, the
// descriptor's _map) could clash with a keyword, the compiler's or the C
// library's reserved names or the included headers' own; empty if it cannot.
std::string clash(std::string_view name) {
    // C99, C11 and C23 keywords, C++ keywords and alternative tokens.
    static constexpr std::string_view kKeywords[] = {
        "auto",          "break",         "case",         "char",
        "const",         "continue",      "default",      "do",
        "double",        "else",          "enum",         "extern",
        "float",         "for",           "goto",         "if",
        "inline",        "int",           "long",         "register",
        "restrict",      "return",        "short",        "signed",
        "sizeof",        "static",        "struct",       "switch",
        "typedef",       "union",         "unsigned",     "void",
        "volatile",      "while",         "bool",         "true",
        "false",         "alignas",       "alignof",      "constexpr",
        "nullptr",       "static_assert", "thread_local", "typeof",
        "typeof_unqual", "class",         "delete",       "new",
        "this",          "template",      "operator",     "private",
        "public",        "protected",     "namespace",    "try",
        "catch",         "throw",         "virtual",      "friend",
        "mutable",       "explicit",      "export",       "typename",
        "typeid",        "using",         "asm",          "decltype",
        "noexcept",      "concept",       "requires",     "consteval",
        "constinit",     "co_await",      "co_return",    "co_yield",
        "char8_t",       "char16_t",      "char32_t",     "wchar_t",
        "dynamic_cast",  "static_cast",   "const_cast",   "reinterpret_cast",
        "and",           "and_eq",        "bitand",       "bitor",
        "compl",         "not",           "not_eq",       "or",
        "or_eq",         "xor",           "xor_eq"};
    // Names of <stdint.h>, <stddef.h> and <avr/pgmspace.h> that no rule
    // below covers.
    static constexpr std::string_view kLibraryNames[] = {
        "NULL", "offsetof", "unreachable", "PROGMEM", "PGM_P", "PSTR", "memcpy_P", "main"};
    if (std::find(std::begin(kKeywords), std::end(kKeywords), name) != std::end(kKeywords))
        return "a keyword of C or C++";
    if (name.starts_with("_") || name.find("__") != std::string_view::npos)
        return "reserved for the compiler (a leading _ or a __)";
    if (name.ends_with("_t")) return "reserved for the C library's types (names ending in _t)";
    if (std::find(std::begin(kLibraryNames), std::end(kLibraryNames), name) !=
        std::end(kLibraryNames))
        return "a name of the C library";
    // <stdint.h>'s limits and constants: C keeps every name of INT or UINT
    // then anything then _MAX, _MIN, _WIDTH or _C, and its other types' own.
    const std::string upperName = upper(name);
    const std::string_view capitals = upperName;
    for (const std::string_view limit : {"_MAX", "_MIN", "_WIDTH", "_C"}) {
        if (!capitals.ends_with(limit)) continue;
        const std::string_view type = capitals.substr(0, capitals.size() - limit.size());
        if (capitals.starts_with("INT") || capitals.starts_with("UINT") || type == "SIZE" ||
            type == "PTRDIFF" || type == "SIG_ATOMIC" || type == "WCHAR" || type == "WINT")
            return "reserved for <stdint.h>'s limits";
    }
    // On an AVR, <avr/pgmspace.h> brings in avr-libc's flash functions and
    // <inttypes.h>'s format macros.
    if (name.ends_with("_P")) return "avr-libc's (names ending in _P)";
    if ((name.starts_with("PRI") || name.starts_with("SCN")) && name.size() > 3 &&
        ((name[3] >= 'a' && name[3] <= 'z') || name[3] == 'X'))
        return "reserved for <inttypes.h>'s macros";
    if (capitals.starts_with("LV_")) return "LVGL's own (names starting with lv_)";
    if (capitals.starts_with("ZQI")) return "zqi.h's own (names starting with zqi)";
    return {};
}

}  // namespace

std::string cNameProblem(std::string_view name) {
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (name.empty() || !(letter(name[0]) || name[0] == '_'))
        return "it does not start with a letter";
    for (const char c : name) {
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '_')
            return "it holds characters other than letters, digits and _";
    }
    const std::string capitals = upper(name);
    for (const std::string& defined :
         {std::string(name), std::string(name) + "_map", capitals + "_WIDTH", capitals + "_HEIGHT",
          capitals + "_BYTES"}) {
        const std::string why = clash(defined);
        if (!why.empty()) return defined == name ? "it is " + why : "its " + defined + " is " + why;
    }
    // An AVR's <avr/io.h> (which <avr/pgmspace.h> includes) defines its
    // registers and limits as macros in capitals (PORTB, SREG, RAMEND).
    if (std::none_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
        return "it is in capitals, as the macros of a device's headers are (PORTB on an AVR)";
    return {};
}

std::string cIdentifierFor(std::string_view stem) {
    // Runs of other characters (the bytes of one non-ASCII letter, say)
    // become one _, none at either end.
    std::string name;
    for (const char c : stem) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            name += c;
        } else if (!name.empty() && name.back() != '_') {
            name += '_';
        }
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    if (name.empty()) return "image";
    // "image_" moves a name out of every reserved beginning, "_image" out of
    // every reserved ending.
    for (const std::string& candidate : {name, "image_" + name, name + "_image"}) {
        if (cNameProblem(candidate).empty()) return candidate;
    }
    return "image_" + name + "_image";
}

std::string zqiFileWhat(std::string_view coding) {
    return "a .zqi file (" + std::string(coding) + "): decode it with zqi.h";
}

OutputBytes pngRows(std::span<const std::uint8_t> levels, std::int32_t width, std::int32_t height) {
    OutputBytes out;
    packRows(
        out, levels, width, height, 4, 0xFF, [](std::uint8_t level) { return 3u - level; },
        [](std::size_t column) { return static_cast<unsigned>(6 - 2 * column); });
    return out;
}

OutputBytes panelGreys(std::span<const std::uint8_t> levels,
                       const std::array<std::uint8_t, 4>& greys) {
    OutputBytes out(levels.size());
    for (std::size_t i = 0; i < levels.size(); ++i) out[i] = greys[levels[i] & 3];
    return out;
}

namespace {

OutputBytes textBytes(const std::string& text) {
    return {text.begin(), text.end()};
}

constexpr std::string_view kCType = "text/x-c; charset=us-ascii";
constexpr std::string_view kBinary = "application/octet-stream";

OutputBytes zqiFile(const OutputSource& s) {
    return {s.zqi.begin(), s.zqi.end()};
}
OutputBytes png(const OutputSource& s) {
    return pngRows(s.levels, s.width, s.height);
}
OutputBytes cZqi(const OutputSource& s) {
    return textBytes(cArrayHeader(s.zqi, s.width, s.height, s.name, zqiFileWhat(s.coding)));
}
OutputBytes cFrame(const OutputSource& s) {
    return textBytes(cArrayHeader(s.frame, s.width, s.height, s.name, kPackedFrameWhat));
}
OutputBytes raw(const OutputSource& s) {
    return {s.frame.begin(), s.frame.end()};
}
OutputBytes planes(const OutputSource& s) {
    return epaperPlanes(s.levels, s.width, s.height);
}
OutputBytes lvgl(const OutputSource& s) {
    return lvglBinary(s.levels, s.width, s.height, s.greys);
}
OutputBytes lvglC(const OutputSource& s) {
    return textBytes(lvglSource(s.levels, s.width, s.height, s.greys, s.name));
}
OutputBytes epdiy(const OutputSource& s) {
    return epdiyPixels(s.levels, s.width, s.height);
}
OutputBytes preview(const OutputSource& s) {
    return panelGreys(s.levels, s.greys);
}

// Every format, its facts and its writer: adding one is a row here and its
// writer above.
constexpr OutputFormatInfo kFormats[] = {
    {OutputFormat::kZqi,
     "zqi",
     ".zqi",
     kBinary,
     "the .zqi file",
     zqiFile,
     {.byExtension = true, .holdsZqi = true, .packed = true}},
    {OutputFormat::kPng,
     "png",
     ".png",
     "image/png",
     "2-bit greyscale PNG",
     png,
     {.byExtension = true, .pngDepth = 2}},
    {OutputFormat::kC,
     "c",
     ".h",
     kCType,
     "C header holding the .zqi",
     cZqi,
     {.byExtension = true, .holdsZqi = true, .takesName = true, .packed = true}},
    {OutputFormat::kCFrame,
     "c-frame",
     ".h",
     kCType,
     "C header holding the packed frame",
     cFrame,
     {.takesName = true, .packed = true}},
    {OutputFormat::kRaw,
     "raw",
     ".raw",
     kBinary,
     "the packed frame",
     raw,
     {.byExtension = true, .packed = true}},
    {OutputFormat::kPlanes,
     "planes",
     ".planes",
     kBinary,
     "two 1-bit planes (4-grey e-paper drivers)",
     planes,
     {.byExtension = true}},
    {OutputFormat::kLvgl, "lvgl", ".bin", kBinary, "LVGL v9 I2 image", lvgl, {.byExtension = true}},
    {OutputFormat::kLvglC,
     "lvgl-c",
     ".c",
     kCType,
     "LVGL v9 I2 image as C (lv_image_dsc_t)",
     lvglC,
     {.byExtension = true, .takesName = true}},
    {OutputFormat::kEpdiy,
     "epdiy",
     ".epdiy",
     kBinary,
     "4 bits a pixel",
     epdiy,
     {.byExtension = true}},
    // The picture as the panel shows it, for a look before it is sent;
    // .png names png.
    {OutputFormat::kPreview,
     "preview",
     ".png",
     "image/png",
     "8-bit PNG in the panel's greys",
     preview,
     {.pngDepth = 8}},
};

}  // namespace

std::span<const OutputFormatInfo> outputFormats() {
    return kFormats;
}

const OutputFormatInfo& formatInfo(OutputFormat format) {
    for (const OutputFormatInfo& entry : kFormats)
        if (entry.format == format) return entry;
    // Every enumerator has a row (tests/outputs_unit_test.cpp checks it).
    return kFormats[0];
}

const OutputFormatInfo* formatNamed(std::string_view name) {
    for (const OutputFormatInfo& entry : kFormats)
        if (entry.name == name) return &entry;
    return nullptr;
}

const OutputFormatInfo* formatOfExtension(std::string_view extension) {
    std::string lower(extension);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const OutputFormatInfo& entry : kFormats)
        if (entry.is.byExtension && entry.extension == lower) return &entry;
    return nullptr;
}

std::string formatNames() {
    std::string list;
    for (const OutputFormatInfo& entry : kFormats) {
        if (!list.empty()) list += ", ";
        list += entry.name;
    }
    return list;
}

}  // namespace bmp2zqi
