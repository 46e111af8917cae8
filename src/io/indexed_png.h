// SPDX-License-Identifier: MIT
// A result in a palette's inks as an indexed PNG: colour type 3, the inks
// as its PLTE in index order, the smallest bit depth that holds them (1 for
// two inks, 2 up to four, 4 up to sixteen), one index a pixel, packed as
// the W3C PNG standard says (docs/OUTPUTS.md) by the PNG writer.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "io/png_file.h"

namespace bmp2zqi {

EncodedFile indexedPng(std::span<const std::uint8_t> indices, std::int32_t width,
                       std::int32_t height, std::span<const std::array<std::uint8_t, 3>> colours);

}  // namespace bmp2zqi
