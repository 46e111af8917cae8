// SPDX-License-Identifier: MIT
#include "pixels/palette.h"

#include <algorithm>
#include <array>

#include "format/zqi_format.h"

namespace bmp2zqi {
namespace {

constexpr Rgb grey(std::uint8_t v) {
    return {v, v, v};
}

std::vector<Palette> makeBuiltins() {
    const Rgb black{0, 0, 0}, white{255, 255, 255}, red{255, 0, 0}, yellow{255, 255, 0},
        green{0, 255, 0}, blue{0, 0, 255}, orange{255, 128, 0};
    std::vector<Palette> palettes;
    // The greys are the level table's, coded as the .zqi's level indices.
    palettes.push_back(
        {"bw",
         {{"white", grey(kLevelGreys[0]), {}, 0}, {"black", grey(kLevelGreys[3]), {}, 3}},
         InkLayout::kLevels});
    Palette grey4{"grey4", {}, InkLayout::kLevels};
    const std::array<const char*, 4> greyNames = {"white", "light grey", "dark grey", "black"};
    for (std::uint8_t level = 0; level < 4; ++level)
        grey4.inks.push_back({greyNames[level], grey(kLevelGreys[level]), {}, level});
    palettes.push_back(grey4);
    // Two-colour panels take a black plane and a colour plane; the codes say
    // which plane an ink sets (0 neither, 1 black, 2 colour).
    palettes.push_back({"bwr",
                        {{"black", black, {}, 1}, {"white", white, {}, 0}, {"red", red, {}, 2}},
                        InkLayout::kPlanes});
    palettes.push_back(
        {"bwy",
         {{"black", black, {}, 1}, {"white", white, {}, 0}, {"yellow", yellow, {}, 2}},
         InkLayout::kPlanes});
    palettes.push_back({"bwry",
                        {{"black", black, {}, 0},
                         {"white", white, {}, 1},
                         {"yellow", yellow, {}, 2},
                         {"red", red, {}, 3}},
                        InkLayout::kCrumbs});
    // Spectra 6 leaves code 4 unused (it was orange on the seven-ink panels).
    palettes.push_back({"spectra6",
                        {{"black", black, Rgb{0, 0, 0}, 0},
                         {"white", white, Rgb{161, 164, 165}, 1},
                         {"yellow", yellow, Rgb{208, 190, 71}, 2},
                         {"red", red, Rgb{156, 72, 75}, 3},
                         {"blue", blue, Rgb{61, 59, 94}, 5},
                         {"green", green, Rgb{58, 91, 70}, 6}},
                        InkLayout::kNibbles});
    palettes.push_back({"acep7",
                        {{"black", black, Rgb{57, 48, 57}, 0},
                         {"white", white, Rgb{255, 255, 255}, 1},
                         {"green", green, Rgb{58, 91, 70}, 2},
                         {"blue", blue, Rgb{61, 59, 94}, 3},
                         {"red", red, Rgb{156, 72, 75}, 4},
                         {"yellow", yellow, Rgb{208, 190, 71}, 5},
                         {"orange", orange, Rgb{177, 106, 73}, 6}},
                        InkLayout::kNibbles});
    return palettes;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::vector<Rgb> Palette::colours(bool measured) const {
    std::vector<Rgb> colours;
    colours.reserve(inks.size());
    for (const Ink& ink : inks)
        colours.push_back(measured && ink.measured ? *ink.measured : ink.nominal);
    return colours;
}

bool Palette::grey() const {
    return std::all_of(inks.begin(), inks.end(), [](const Ink& ink) {
        return ink.nominal.r == ink.nominal.g && ink.nominal.g == ink.nominal.b;
    });
}

std::span<const Palette> builtinPalettes() {
    static const std::vector<Palette> palettes = makeBuiltins();
    return palettes;
}

const Palette* findPalette(std::string_view name) {
    for (const Palette& palette : builtinPalettes())
        if (palette.name == name) return &palette;
    return nullptr;
}

ParsedPalette parsePalette(std::string_view text) {
    ParsedPalette parsed;
    parsed.palette.name = "custom";
    // Messages are appended piece by piece: g++ 12 warns wrongly about
    // chains of + on strings (-Wrestrict).
    const auto refuse = [&](std::string_view before, std::string_view item, std::string_view why) {
        std::string message = "palette: ";
        message.append(before).append(item).append(why);
        parsed.error = {Error::Kind::kInvalidOptions, std::move(message)};
        return parsed;
    };
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        std::string_view item = text.substr(at, comma - at);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        if (item.size() != 7 || item[0] != '#')
            return refuse("'", item, "' is not a colour #RRGGBB");
        std::array<std::uint8_t, 3> channel{};
        for (std::size_t c = 0; c < 3; ++c) {
            const int high = hexDigit(item[1 + 2 * c]), low = hexDigit(item[2 + 2 * c]);
            if (high < 0 || low < 0) return refuse("'", item, "' is not a colour #RRGGBB");
            channel[c] = static_cast<std::uint8_t>(high * 16 + low);
        }
        const Rgb colour{channel[0], channel[1], channel[2]};
        for (const Ink& ink : parsed.palette.inks)
            if (ink.nominal == colour) return refuse("", item, " is named twice");
        if (parsed.palette.inks.size() == kMaxInks)
            return refuse("at most ", std::to_string(kMaxInks), " colours");
        const auto code = static_cast<std::uint8_t>(parsed.palette.inks.size());
        parsed.palette.inks.push_back({std::string(item), colour, colour, code});
        at = comma + 1;
    }
    if (parsed.palette.inks.size() < 2) return refuse("", "at least two colours", " are needed");
    parsed.palette.layout =
        parsed.palette.inks.size() <= 4 ? InkLayout::kCrumbs : InkLayout::kNibbles;
    return parsed;
}

}  // namespace bmp2zqi
