// SPDX-License-Identifier: MIT
// Encodes a picture through the installed front door, decodes the file with
// it and with the installed <zqi.h> compiled here, and checks that both give
// the same frame.
#include <bmp2zqi/codec.h>
#define ZQI_IMPLEMENTATION
#include <zqi.h>

#include <cstdio>
#include <vector>

int main() {
    // 8 x 2 pixels in the four greys, as RGB.
    std::vector<std::uint8_t> pixels;
    for (int i = 0; i < 16; ++i) {
        const std::uint8_t grey = bmp2zqi::kLevelGreys[static_cast<std::size_t>(i % 4)];
        pixels.insert(pixels.end(), {grey, grey, grey});
    }
    const bmp2zqi::Encoded encoded = bmp2zqi::encode({pixels, 8, 2, 0, bmp2zqi::PixelFormat::kRgb},
                                                     {.dither = bmp2zqi::DitherMethod::kNone});
    const bmp2zqi::Decoded decoded = bmp2zqi::decode(encoded.file);
    std::vector<std::uint8_t> frame(4);
    zqi_info info;
    const int code = zqi_decode(encoded.file.data(), encoded.file.size(), &info, frame.data(),
                                frame.size(), nullptr);
    const std::vector<std::uint8_t> expected(4, 0x1B);
    if (encoded.error || decoded.error || code != ZQI_OK || decoded.frame != expected ||
        frame != expected || info.width != 8) {
        std::fprintf(stderr, "round trip failed: %s%s\n", encoded.error.message.c_str(),
                     decoded.error.message.c_str());
        return 1;
    }
    std::puts("consumer ok");
    return 0;
}
