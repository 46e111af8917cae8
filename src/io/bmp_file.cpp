// SPDX-License-Identifier: MIT
#include "io/bmp_file.h"

namespace bmp2zqi {
namespace {

void putLittle(std::uint8_t* at, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

std::size_t bmpRowBytes(std::size_t width) {
    return (3 * width + 3) & ~std::size_t{3};
}

std::vector<std::uint8_t> blankBmp24(std::size_t width, std::size_t height) {
    const std::size_t rowBytes = bmpRowBytes(width);
    std::vector<std::uint8_t> bmp(kBmpPixelOffset + rowBytes * height);
    std::uint8_t* h = bmp.data();
    h[0] = 'B';
    h[1] = 'M';
    putLittle(h + 2, static_cast<std::uint32_t>(bmp.size()), 4);
    putLittle(h + 10, kBmpPixelOffset, 4);
    putLittle(h + 14, 40, 4);  // info header size
    putLittle(h + 18, static_cast<std::uint32_t>(width), 4);
    putLittle(h + 22, static_cast<std::uint32_t>(height), 4);
    putLittle(h + 26, 1, 2);   // planes
    putLittle(h + 28, 24, 2);  // bits per pixel
    putLittle(h + 34, static_cast<std::uint32_t>(rowBytes * height), 4);
    return bmp;
}

}  // namespace bmp2zqi
