// SPDX-License-Identifier: MIT
// The inks a panel can show: the greys of the grey panels and the colours of
// the colour ones, each with the value its maker names (nominal) and, where
// one has been published, the value the panel was seen to show (measured),
// and the number the panel's driver takes for it. docs/COLOUR.md gives the
// sources of every value.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace bmp2zqi {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

struct Ink {
    std::string name;
    Rgb nominal;
    std::optional<Rgb> measured;
    std::uint8_t code = 0;  // what the driver takes for this ink
};

// How a panel's driver takes a frame of inks (docs/OUTPUTS.md).
enum class InkLayout : std::uint8_t {
    kLevels,   // the greys: the .zqi's level indices (codes), four to a byte
    kPlanes,   // black-white-red or -yellow: a black plane, then a colour plane, 1 bit each
    kCrumbs,   // four inks: 2-bit codes, four pixels to a byte
    kNibbles,  // six or seven inks: 4-bit codes, two pixels to a byte
};

struct Palette {
    std::string name;
    std::vector<Ink> inks;  // a result's pixel holds the index of its ink here
    InkLayout layout = InkLayout::kNibbles;

    // The colour each ink is shown in: the measured one where asked for and
    // known, else the nominal one.
    std::vector<Rgb> colours(bool measured) const;
    // Every ink a grey (r = g = b): the .zqi can hold such a result.
    bool grey() const;
};

// bw, grey4, bwr, bwy, bwry, spectra6, acep7.
std::span<const Palette> builtinPalettes();
const Palette* findPalette(std::string_view name);

// The most inks a palette may have: 4-bit codes.
inline constexpr std::size_t kMaxInks = 16;

// A panel profile's `palette = #RRGGBB,#RRGGBB,...`: two to kMaxInks distinct
// colours, the measured values of a user's own panel. Its inks are coded by
// their place in the list and laid out by how many there are.
struct ParsedPalette {
    Palette palette;
    Error error;
};
ParsedPalette parsePalette(std::string_view text);

}  // namespace bmp2zqi
