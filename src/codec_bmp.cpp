// SPDX-License-Identifier: MIT
// A decoded .zqi file as a BMP, in a file of its own: zqi2bmp is linked
// statically and needs this much of the front door, not the encoder.
#include <algorithm>
#include <cstring>

#include "codec.h"
#include "io/bmp_file.h"
#include "pixels/utils.h"

namespace bmp2zqi {

std::vector<std::uint8_t> zqiToBmp(std::int32_t pictureWidth, std::int32_t pictureHeight,
                                   std::span<const std::uint8_t> frame) {
    const auto width = static_cast<std::size_t>(std::max(pictureWidth, 0));
    const auto height = static_cast<std::size_t>(std::max(pictureHeight, 0));
    const std::size_t rowBytes = bmpRowBytes(width);
    std::vector<std::uint8_t> bmp = blankBmp24(width, height);
    for (std::size_t y = 0; y < height; ++y) {
        std::uint8_t* row = bmp.data() + kBmpPixelOffset + rowBytes * (height - 1 - y);
        for (std::size_t x = 0; x < width; ++x) {
            const std::size_t p = y * width + x;
            const std::size_t level =
                p / 4 < frame.size()
                    ? static_cast<std::size_t>(frame[p / 4] >> (6 - 2 * (p % 4)) & 3)
                    : 0;
            std::memset(row + 3 * x, levelTable[level], 3);
        }
    }
    return bmp;
}

}  // namespace bmp2zqi
