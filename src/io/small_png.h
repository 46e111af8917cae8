// SPDX-License-Identifier: MIT
// Small plain PNGs read by libpng alone, without starting libvips: libvips's
// start-up (its plugins, its modules, a hundred shared libraries) costs far
// more than reading an icon does, and zqi reads such files one process a
// file under xargs or a scheduler. libvips reads PNGs through the same
// libpng, and these are the files whose pixels need nothing of libvips:
// 8 or 16 bits of grey or colour, or a palette, with no transparency, no
// colour profile, gamma, chromaticities or EXIF (whose orientation libvips
// applies; before the pixels or after them), small, and wanted at their own
// size (or centred on --pad's bars). Everything else, a damaged file
// included (to its last chunk), is libvips's.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "io/picture_io.h"

namespace bmp2zqi {

// The largest picture, and file, read this way.
inline constexpr std::int64_t kSmallPngPixels = std::int64_t{1} << 16;
inline constexpr std::size_t kSmallPngBytes = std::size_t{1} << 20;

// The picture as libvips would load it with `options`, or nothing when the
// file is not such a PNG (libvips then reads it).
std::optional<LoadedPicture> readSmallPng(std::span<const std::uint8_t> file,
                                          const LoadOptions& options);

}  // namespace bmp2zqi
