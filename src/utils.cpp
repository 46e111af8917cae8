#include "utils.h"

#include <algorithm>
#include <cstddef>

namespace bmp2zqi {
namespace {

// Number of pixels the sizes describe, bounded by what `available` holds, so
// that no size can make a loop leave its buffer.
std::size_t pixelCount(std::int32_t width, std::int32_t height, std::size_t available) {
    if (width <= 0 || height <= 0) return 0;
    const auto count = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    return static_cast<std::size_t>(std::min<std::uint64_t>(count, available));
}

// floor(sum / 3) for sums 0..765 without a division, so the loop vectorises.
constexpr std::uint32_t divideBy3(std::uint32_t sum) {
    return (sum * 683u) >> 11;
}

constexpr bool divideBy3IsExact() {
    for (std::uint32_t sum = 0; sum <= 765; ++sum)
        if (divideBy3(sum) != sum / 3) return false;
    return true;
}
static_assert(divideBy3IsExact());

constexpr std::uint8_t plainIndex(std::uint8_t grey) {
    return 3 - (grey >> 6);
}

}  // namespace

void convert24To8(std::span<const std::uint8_t> pixels, std::span<std::uint8_t> levels,
                  std::int32_t width, std::int32_t height) {
    if (width <= 0 || height <= 0) return;
    const auto w = static_cast<std::size_t>(width);
    const auto h = static_cast<std::size_t>(height);
    if (pixels.size() / 3 < w * h || levels.size() < w * h) return;
    for (std::size_t y = 0; y < h; ++y) {
        const std::uint8_t* src = pixels.data() + 3 * w * (h - 1 - y);
        std::uint8_t* dst = levels.data() + w * y;
        for (std::size_t x = 0; x < w; ++x) {
            const std::uint32_t sum = 0u + src[3 * x] + src[3 * x + 1] + src[3 * x + 2];
            dst[x] = static_cast<std::uint8_t>(divideBy3(sum));
        }
    }
}

void orderedDither(std::span<std::uint8_t> levels, std::int32_t width, std::int32_t height) {
    if (width <= 0 || height <= 0) return;
    const auto w = static_cast<std::size_t>(width);
    const std::size_t rows = pixelCount(width, height, levels.size()) / w;
    std::uint8_t* p = levels.data();
    std::size_t position = 0;
    for (std::size_t y = 0; y < rows; ++y) {
        // The column counter is the buffer position mod 8, so each row starts
        // wherever the previous one left off; lay the row's thresholds out
        // from that phase so the pixel loop needs no modulo.
        std::uint8_t thresholds[8];
        for (std::size_t i = 0; i < 8; ++i) thresholds[i] = ditherMatrix[(position + i) & 7][y & 7];
        for (std::size_t x = 0; x < w; ++x) {
            const std::uint8_t grey = p[x];
            p[x] = (grey >> 2) < thresholds[x & 7] ? plainIndex(grey) : 0;
        }
        p += w;
        position += w;
    }
}

void diffuseDither(std::span<std::uint8_t> levels, std::int32_t width, std::int32_t height) {
    if (width <= 0 || height <= 0) return;
    const auto w = static_cast<std::size_t>(width);
    const std::size_t rows = pixelCount(width, height, levels.size()) / w;
    std::uint8_t* p = levels.data();
    for (std::size_t y = 0; y < rows; ++y, p += w) {
        std::int32_t error = 0;
        for (std::size_t x = 0; x < w; ++x) {
            const std::int32_t value = p[x] + error;
            // Nearest level, ties to the lighter one: 213 is as far from 255
            // as from 171, 128 as far from 171 as from 85.
            const std::uint8_t index = value >= 213 ? 0 : value >= 128 ? 1 : value >= 43 ? 2 : 3;
            error = value - levelTable[index];
            p[x] = index;
        }
    }
}

void noDither(std::span<std::uint8_t> levels, std::int32_t /*width*/, std::int32_t /*height*/) {
    for (std::uint8_t& grey : levels) grey = plainIndex(grey);
}

void packPixels(std::span<const std::uint8_t> levels, std::span<std::uint8_t> packed,
                std::int32_t width, std::int32_t height) {
    const std::size_t bytes = std::min(pixelCount(width, height, levels.size()) / 4, packed.size());
    const std::uint8_t* l = levels.data();
    for (std::size_t k = 0; k < bytes; ++k, l += 4) {
        packed[k] = static_cast<std::uint8_t>(l[0] << 6 | l[1] << 4 | l[2] << 2 | l[3]);
    }
}

}  // namespace bmp2zqi
