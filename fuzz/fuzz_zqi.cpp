// SPDX-License-Identifier: MIT
// Any byte string through the .zqi reader and the BMP writer of zqi2bmp.
#include <cstdlib>
#include <span>
#include <string>

#include "zq1.h"
#include "zqi2bmp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    bmp2zqi::ZqiImage image;
    std::string error;
    if (!bmp2zqi::readZqi(std::span(data, size), image, error)) {
        if (error.empty()) std::abort();  // every refusal must say why
        return 0;
    }
    const auto bmp = bmp2zqi::zqiToBmp(image);
    const std::size_t rowBytes = (3u * image.width + 3) & ~std::size_t{3};
    if (bmp.size() != 54 + rowBytes * image.height) std::abort();
    return 0;
}
