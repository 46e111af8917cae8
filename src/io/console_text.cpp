// SPDX-License-Identifier: MIT
#include "io/console_text.h"

#include <cstdint>

namespace bmp2zqi {

std::size_t utf8Length(std::string_view text) {
    const auto lead = static_cast<std::uint8_t>(text[0]);
    std::size_t length = 0;
    std::uint32_t lowest = 0;
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        lowest = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    std::uint32_t code = lead & (0x7Fu >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<std::uint8_t>(text[i]);
        if ((next & 0xC0) != 0x80) return 0;
        code = code << 6 | (next & 0x3Fu);
    }
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    if (code < lowest || code > 0x10FFFF || surrogate) return 0;
    return length;
}

namespace {

// The length of the printable UTF-8 sequence at the start of `text`, or 0:
// C1 controls (U+0080 to U+009F) act like ESC sequences on many terminals.
std::size_t sequenceLength(std::string_view text) {
    const std::size_t length = utf8Length(text);
    const bool c1 = length == 2 && static_cast<std::uint8_t>(text[0]) == 0xC2 &&
                    static_cast<std::uint8_t>(text[1]) <= 0x9F;
    return c1 ? 0 : length;
}

}  // namespace

std::string printableName(std::string_view name) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string shown;
    shown.reserve(name.size());
    while (!name.empty()) {
        const auto byte = static_cast<std::uint8_t>(name[0]);
        const std::size_t length = sequenceLength(name);
        if (byte == '\\') {
            shown += "\\\\";
            name.remove_prefix(1);
        } else if (length == 0 || byte < 0x20 || byte == 0x7F) {
            // A C1 control's two bytes come out one at a time.
            shown += "\\x";
            shown += kHex[byte >> 4];
            shown += kHex[byte & 15];
            name.remove_prefix(1);
        } else {
            shown.append(name.substr(0, length));
            name.remove_prefix(length);
        }
    }
    return shown;
}

}  // namespace bmp2zqi
