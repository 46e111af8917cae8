// SPDX-License-Identifier: MIT
#include "pictures.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>

namespace bmp2zqi::pictures {
namespace {

void putLittle(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::size_t count(std::int32_t width, std::int32_t height) {
    return width > 0 && height > 0
               ? static_cast<std::size_t>(width) * static_cast<std::size_t>(height)
               : 0;
}

void setGrey(Pixels& pixels, std::size_t index, double value) {
    const auto grey = static_cast<std::uint8_t>(std::clamp(value, 0.0, 255.0));
    pixels[3 * index] = pixels[3 * index + 1] = pixels[3 * index + 2] = grey;
}

}  // namespace

Pixels photo(std::int32_t width, std::int32_t height, std::uint32_t seed) {
    Pixels pixels(3 * count(width, height));
    std::mt19937 rng(seed);
    std::normal_distribution<double> grain(0.0, 6.0);
    for (std::int32_t row = 0; row < height; ++row) {
        const std::int32_t y = height - 1 - row;  // rows are stored bottom-up
        for (std::int32_t x = 0; x < width; ++x) {
            const double u = static_cast<double>(x) / std::max(1, width - 1);
            const double v = static_cast<double>(y) / std::max(1, height - 1);
            double grey;
            if (v < 0.25) {
                grey = 255.0 * u;  // horizontal ramp
            } else if (u < 0.3) {
                grey = 255.0 * (v - 0.25) / 0.75;  // vertical ramp
            } else {
                // A lit sphere over a soft background, with film grain.
                const double dx = u - 0.62, dy = v - 0.6, r2 = (dx * dx + dy * dy) / 0.06;
                grey = r2 < 1.0 ? 70.0 + 170.0 * std::sqrt(1.0 - r2) * (0.6 - dx - dy)
                                : 120.0 + 60.0 * std::sin(9.0 * u) * std::cos(7.0 * v);
                grey += grain(rng);
            }
            // A dark frame and a white square, for hard edges.
            if (x < 4 || y < 4 || x >= width - 4 || y >= height - 4) grey = 0.0;
            if (std::abs(u - 0.15) < 0.05 && std::abs(v - 0.45) < 0.07) grey = 255.0;
            const auto index = static_cast<std::size_t>(row) * static_cast<std::size_t>(width) +
                               static_cast<std::size_t>(x);
            setGrey(pixels, index, grey);
            // A little colour, so that the three channels differ.
            pixels[3 * index] = static_cast<std::uint8_t>(std::clamp(grey * 0.9, 0.0, 255.0));
        }
    }
    return pixels;
}

Pixels flat(std::int32_t width, std::int32_t height, std::uint8_t grey) {
    return Pixels(3 * count(width, height), grey);
}

Pixels noise(std::int32_t width, std::int32_t height, std::uint32_t seed) {
    Pixels pixels(3 * count(width, height));
    std::mt19937 rng(seed);
    for (auto& byte : pixels) byte = static_cast<std::uint8_t>(rng());
    return pixels;
}

Pixels levelGreys(std::int32_t width, std::int32_t height, const std::vector<int>& levels) {
    static constexpr std::uint8_t kGrey[] = {255, 171, 85, 0};
    Pixels pixels;
    for (std::int32_t row = height - 1; row >= 0; --row) {
        for (std::int32_t x = 0; x < width; ++x) {
            const std::uint8_t grey = kGrey[levels[static_cast<std::size_t>(row * width + x)]];
            pixels.insert(pixels.end(), {grey, grey, grey});
        }
    }
    return pixels;
}

std::vector<std::uint8_t> makeBmp(std::int32_t width, std::int32_t height,
                                  std::span<const std::uint8_t> pixels, const BmpOptions& options) {
    const std::size_t rowBytes = 3 * static_cast<std::size_t>(std::max(width, 0));
    const std::size_t fileRowBytes = (rowBytes + 3) & ~std::size_t{3};
    const std::size_t rows = height > 0 ? pixels.size() / std::max<std::size_t>(rowBytes, 1) : 0;
    const std::uint32_t headers = 14 + options.infoHeaderBytes;
    const std::uint32_t offBits = options.offBits.value_or(headers);
    const std::size_t start = std::max<std::size_t>(offBits, headers);

    std::vector<std::uint8_t> file(start + fileRowBytes * rows, options.fillerByte);
    std::fill(file.begin() + headers, file.begin() + static_cast<std::ptrdiff_t>(start),
              options.gapByte);
    file[0] = 'B';
    file[1] = 'M';
    putLittle(file, 2, static_cast<std::uint32_t>(file.size()), 4);
    putLittle(file, 6, 0, 4);
    putLittle(file, 10, offBits, 4);
    putLittle(file, 14, options.infoHeaderBytes, 4);
    putLittle(file, 18, static_cast<std::uint32_t>(width), 4);
    putLittle(file, 22, static_cast<std::uint32_t>(height), 4);
    putLittle(file, 26, 1, 2);
    putLittle(file, 28, static_cast<std::uint16_t>(options.bitCount), 2);
    putLittle(file, 30, options.compression, 4);
    for (std::size_t at = 34; at < headers; ++at) file[at] = 0;
    for (std::size_t row = 0; row < rows; ++row) {
        std::copy_n(pixels.begin() + static_cast<std::ptrdiff_t>(row * rowBytes), rowBytes,
                    file.begin() + static_cast<std::ptrdiff_t>(start + row * fileRowBytes));
    }
    return file;
}

}  // namespace bmp2zqi::pictures
