// SPDX-License-Identifier: MIT
// The front door for colour panels: a picture placed in a palette's inks
// (docs/COLOUR.md), and what each output format makes of the result
// (docs/OUTPUTS.md). Grey palettes are palettes too: `grey4` is the grey
// path itself (its levels are the palette's greys), `bw` a result whose
// inks are levels 0 and 3, which every grey format holds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "codec.h"
#include "format/outputs.h"
#include "pixels/palette.h"

namespace bmp2zqi {

// A palette as a user names it: a built-in's name, or a list of #RRGGBB.
struct ChosenPalette {
    Palette palette;
    Error error;
};
ChosenPalette choosePalette(std::string_view text);
// "bw, grey4, bwr, ...": the built-ins' names, for messages and help.
std::string paletteNames();

// Whether the grey path serves the palette unchanged: four inks that are the
// .zqi's level greys in order, so that every grey output keeps its bytes.
bool greyPathServes(const Palette& palette);

// The methods that place inks: floyd-steinberg (the default), search (it
// improved by the eye's measure), bayer, blue-noise, and none (each pixel its
// nearest ink).
bool placesInks(DitherMethod method);
// Why `options` cannot place `palette`'s inks (a method that does not, a
// tone option that only the grey path takes), or no error.
Error inkOptionsError(const Palette& palette, const EncodeOptions& options);

// A picture in a palette's inks: one index into palette.inks a pixel.
struct Inked {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> indices;
    Error error;
};
Inked ditherInks(const Picture& picture, const Palette& palette, const EncodeOptions& options = {});

// A result in a palette coded as levels (bw) as the grey formats take it.
Dithered inkLevels(const Inked& inked, const Palette& palette);

// What an output format holds of a colour result: the driver's frame (raw,
// and c's array), or an indexed PNG's PLTE colours (png: the nominal inks a
// driver library converts; preview: what the panel shows, measured where
// known); or why the format cannot hold it.
enum class InkOutputKind : std::uint8_t { kFrame, kIndexedPng };
struct InkOutput {
    InkOutputKind kind = InkOutputKind::kFrame;
    std::vector<Rgb> colours;  // the PNG's PLTE
    OutputBytes bytes;         // the frame, or the C header holding it
    Error error;
};
InkOutput inkOutput(OutputFormat format, const Inked& inked, const Palette& palette,
                    std::string_view cname);

}  // namespace bmp2zqi
