// SPDX-License-Identifier: MIT
#include "io/indexed_png.h"

namespace bmp2zqi {

EncodedFile indexedPng(std::span<const std::uint8_t> indices, std::int32_t width,
                       std::int32_t height, std::span<const std::array<std::uint8_t, 3>> colours) {
    const auto refuse = [](const char* message) {
        return EncodedFile{{}, {Error::Kind::kInvalidPicture, message}};
    };
    if (colours.empty() || colours.size() > 256)
        return refuse("a PNG palette holds 1 to 256 colours");
    if (width <= 0 || height <= 0 ||
        indices.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
        return refuse("the indices do not fill the picture");
    for (const std::uint8_t index : indices)
        if (index >= colours.size()) return refuse("an index beyond the palette");
    const int depth = colours.size() <= 2    ? 1
                      : colours.size() <= 4  ? 2
                      : colours.size() <= 16 ? 4
                                             : 8;
    return writePng(
        {.samples = indices, .width = width, .height = height, .depth = depth, .palette = colours});
}

}  // namespace bmp2zqi
