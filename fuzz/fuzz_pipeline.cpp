// SPDX-License-Identifier: MIT
// The whole in-memory pipeline on pictures of every size up to the limit. A
// few input bytes describe a picture, which is expanded here, so that
// full-size frames (where the run limits and the largest estimates live) are
// explored at a useful rate:
//
//   bytes 0-1  width  (little-endian; 1 + value % 65535)
//   bytes 2-4  height (1 + value % 76800, cut so that the picture fits the limit
//              and the side fits the header's 16 bits, as the reader demands)
//   byte  5    dithering mode (value % 3)
//   bytes 6-9  seed of the noise
//   rest       one band each, top to bottom: kind (2 high bits) and parameter
//
// Every file the converter would write must read back to the frame it coded.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "format/zq1.h"
#include "format/zqi_reader.h"
#include "programs/bmp2zqi.h"

namespace {

struct Description {
    std::int32_t width = 1;
    std::int32_t height = 1;
    bmp2zqi::Dithering mode = bmp2zqi::kOrdered;
    std::uint32_t seed = 0;
    std::vector<std::uint8_t> bands;
};

Description describe(const std::uint8_t* data, std::size_t size) {
    std::uint8_t head[10] = {};
    std::memcpy(head, data, std::min(size, sizeof head));
    constexpr auto kMax = static_cast<std::int32_t>(bmp2zqi::kMaxPixels);
    Description d;
    d.width = 1 + (head[0] | head[1] << 8) % 65535;
    d.height = 1 + (head[2] | head[3] << 8 | head[4] << 16) % kMax;
    d.height = std::min({d.height, kMax / d.width, 65535});
    d.mode = static_cast<bmp2zqi::Dithering>(head[5] % 3);
    std::memcpy(&d.seed, head + 6, 4);
    if (size > sizeof head) d.bands.assign(data + sizeof head, data + size);
    if (d.bands.empty()) d.bands.push_back(0);
    return d;
}

// BMP pixel bytes (bottom row first, blue, green, red) for the description.
std::vector<std::uint8_t> expand(const Description& d) {
    const auto width = static_cast<std::size_t>(d.width);
    const auto height = static_cast<std::size_t>(d.height);
    std::vector<std::uint8_t> pixels(width * height * 3);
    std::uint32_t noise = d.seed | 1;
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t band = d.bands[y * d.bands.size() / height];
        const int parameter = band & 63;
        std::uint8_t* row = pixels.data() + (height - 1 - y) * width * 3;
        for (std::size_t x = 0; x < width; ++x) {
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            std::uint8_t rgb[3];
            switch (band >> 6) {
                case 0:  // flat grey: long runs, unchanged against the fill
                    rgb[0] = rgb[1] = rgb[2] = static_cast<std::uint8_t>(parameter * 4);
                    break;
                case 1:  // noise: no runs at all
                    std::memcpy(rgb, &noise, 3);
                    break;
                case 2:  // gradient across the row
                    rgb[0] = rgb[1] = rgb[2] = static_cast<std::uint8_t>(x * 255 / width);
                    break;
                default:  // stripes `parameter + 1` pixels wide
                    rgb[0] = rgb[1] = rgb[2] =
                        (x / static_cast<std::size_t>(parameter + 1)) % 2 ? 0 : 255;
                    break;
            }
            std::memcpy(row + 3 * x, rgb, 3);
        }
    }
    return pixels;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::FILE* console = std::fopen("/dev/null", "w");
    if (!console) std::abort();
    const Description d = describe(data, size);
    const std::vector<std::uint8_t> pixels = expand(d);
    const bmp2zqi::Conversion conversion =
        bmp2zqi::convertPicture(pixels, d.width, d.height, d.mode, console);

    const bmp2zqi::Selection& chosen = conversion.selection;
    const std::vector<std::uint8_t> file = bmp2zqi::zqiFile(
        bmp2zqi::buildHeader(d.width, d.height, chosen.method, conversion.fill, chosen.size),
        chosen.payload);

    bmp2zqi::ZqiImage image;
    if (const bmp2zqi::Error fault = bmp2zqi::readZqi(file, image)) {
        std::fprintf(stderr, "written file does not read back: %s\n", fault.message.c_str());
        std::abort();
    }
    const std::span<const std::uint8_t> frame = conversion.frame;
    if (image.frame.size() != frame.size() ||
        !std::equal(frame.begin(), frame.end(), image.frame.begin())) {
        std::fprintf(stderr, "decoded frame differs from the coded one\n");
        std::abort();
    }
    return 0;
}
