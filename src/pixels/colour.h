// SPDX-License-Identifier: MIT
// Colour pictures put in a panel's inks. The methods work in linear light
// (the light the panel reflects adds up as the eye averages it) and write one
// ink index per pixel (an index into the palette's colours), top row first.
// Error diffusion takes the ink nearest in linear light and passes the error
// on; the ordered methods mix inks whose mean light is the pixel's; the
// plain choice without dithering takes the ink nearest in OKLab (Ottosson
// 2020), a space made so that equal distances look about equally different.
//
// Every step is a sum, product or quotient of doubles in a fixed order (the
// cube root included), so that the page's WebAssembly gives the same inks
// as the native build.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "pixels/palette.h"

namespace bmp2zqi {

struct LinearRgb {
    double r = 0, g = 0, b = 0;
};

struct Lab {
    double l = 0, a = 0, b = 0;
};

// The cube root by Newton's steps from an exact first guess: the same bits on
// every platform, which the library's cbrt does not promise.
double cubeRoot(double v);

// An sRGB byte's linear light, 0 to 1, in steps of 1/65535 (rounded, so that
// the last bit of a platform's pow cannot change it).
double byteToLinear(std::uint8_t v);
LinearRgb toLinear(Rgb colour);

// OKLab of linear sRGB light (L 0 to 1).
Lab oklab(const LinearRgb& c);

// CIE XYZ of linear sRGB light (D65, Y of white 1), and CIELAB of XYZ
// against sRGB's white (L* 0 to 100).
std::array<double, 3> toXyz(const LinearRgb& c);
Lab cielab(const std::array<double, 3>& xyz);

enum class ColourMethod : std::uint8_t {
    kNearest,         // each pixel its nearest ink, no dithering
    kFloydSteinberg,  // error diffusion, serpentine
    kBayer,           // ordered, 8 x 8 Bayer
    kBlueNoise,       // ordered, the 64 x 64 blue-noise map
    kSearch,          // Floyd-Steinberg, then the direct binary search of colour_search.h
};

// `rgb` holds red, green, blue of each pixel in turn (width x height pixels,
// top row first); `inks` the colours the panel shows, at most kMaxInks.
std::vector<std::uint8_t> ditherColours(std::span<const std::uint8_t> rgb, std::int32_t width,
                                        std::int32_t height, std::span<const Rgb> inks,
                                        ColourMethod method);

// Each index shown in its ink: red, green, blue of each pixel in turn.
std::vector<std::uint8_t> inkPicture(std::span<const std::uint8_t> indices,
                                     std::span<const Rgb> inks);

}  // namespace bmp2zqi
