// SPDX-License-Identifier: MIT
#include "pixels/utils.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/simd_internal.h"
#include "pixels/utils_paths.h"

namespace bmp2zqi {
namespace {

using namespace pixel_paths;

// Number of pixels the sizes describe, bounded by what `available` holds, so
// that no size can make a loop leave its buffer.
std::size_t pixelCount(std::int32_t width, std::int32_t height, std::size_t available) {
    if (width <= 0 || height <= 0) return 0;
    const auto count = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    return static_cast<std::size_t>(std::min<std::uint64_t>(count, available));
}

// The plain paths: the shared loops, built for the baseline processor.
void greyRowPlain(const std::uint8_t* src, std::uint8_t* dst, std::size_t width,
                  std::size_t /*readable*/) {
    greyRow(src, dst, width);
}

void greyPlain(const std::uint8_t* pixels, std::size_t size, std::uint8_t* levels,
               std::size_t width, std::size_t height, std::size_t stride) {
    greyRows<greyRowPlain>(pixels, size, levels, width, height, stride);
}

void orderedPlain(std::uint8_t* levels, std::size_t width, std::size_t rows) {
    orderedRows(levels, width, rows);
}

void diffusePlain(std::uint8_t* levels, std::size_t width, std::size_t rows) {
    diffuseRest(levels, width, 0, rows);
}

void plainLoopPlain(std::uint8_t* levels, std::size_t size) {
    plainLoop(levels, size);
}

void packLoopPlain(const std::uint8_t* __restrict l, std::uint8_t* __restrict packed,
                   std::size_t bytes) {
    packLoop(l, packed, bytes);
}

constexpr PixelPaths kPlainPixelPaths = {greyPlain, orderedPlain, diffusePlain, plainLoopPlain,
                                         packLoopPlain};

// The path for `entry` that the switch allows.
template <auto entry>
auto pixelPath() {
    return pickPath(entry, kPlainPixelPaths, kSse2PixelPaths, kAvx2PixelPaths);
}

void packRun(const std::uint8_t* l, std::uint8_t* packed, std::size_t bytes) {
    pixelPath<&PixelPaths::pack>()(l, packed, bytes);
}

}  // namespace

void convert24To8(std::span<const std::uint8_t> pixels, std::span<std::uint8_t> levels,
                  std::int32_t width, std::int32_t height, std::size_t stride) {
    if (width <= 0 || height <= 0) return;
    const auto w = static_cast<std::size_t>(width);
    const auto h = static_cast<std::size_t>(height);
    if (stride == 0) stride = 3 * w;
    // The last row needs no filler after it.
    if (stride < 3 * w || pixels.size() < 3 * w || (pixels.size() - 3 * w) / stride < h - 1 ||
        levels.size() / w < h) {
        return;
    }
    pixelPath<&PixelPaths::grey>()(pixels.data(), pixels.size(), levels.data(), w, h, stride);
}

void orderedDither(std::span<std::uint8_t> levels, std::int32_t width, std::int32_t height) {
    if (width <= 0 || height <= 0) return;
    const auto w = static_cast<std::size_t>(width);
    const std::size_t rows = pixelCount(width, height, levels.size()) / w;
    pixelPath<&PixelPaths::ordered>()(levels.data(), w, rows);
}

void diffuseDither(std::span<std::uint8_t> levels, std::int32_t width, std::int32_t height) {
    if (width <= 0 || height <= 0) return;
    const auto w = static_cast<std::size_t>(width);
    const std::size_t rows = pixelCount(width, height, levels.size()) / w;
    pixelPath<&PixelPaths::diffuse>()(levels.data(), w, rows);
}

void noDither(std::span<std::uint8_t> levels, std::int32_t /*width*/, std::int32_t /*height*/) {
    pixelPath<&PixelPaths::plain>()(levels.data(), levels.size());
}

void packPixels(std::span<const std::uint8_t> levels, std::span<std::uint8_t> packed,
                std::int32_t width, std::int32_t height) {
    const std::size_t bytes = std::min(pixelCount(width, height, levels.size()) / 4, packed.size());
    const std::uint8_t* l = levels.data();
    std::uint8_t* p = packed.data();
    const auto inputAt = reinterpret_cast<std::uintptr_t>(l);
    const auto outputAt = reinterpret_cast<std::uintptr_t>(p);
    if (outputAt + bytes <= inputAt || inputAt + 4 * bytes <= outputAt) {
        packRun(l, p, bytes);
        return;
    }
    if (outputAt != inputAt) {
        // Any other overlap: through a copy.
        const std::vector<std::uint8_t> copy(l, l + 4 * bytes);
        packRun(copy.data(), p, bytes);
        return;
    }
    // Packing in place: output byte k comes from level bytes 4k to 4k + 3,
    // so the output trails the input. The first bytes are packed from a
    // copy; after that, each chunk ends its output where its input starts,
    // and the chunks grow fourfold.
    constexpr std::size_t kFirst = 16;
    std::uint8_t head[4 * kFirst] = {};
    const std::size_t first = std::min(bytes, kFirst);
    std::copy_n(l, 4 * first, head);
    packRun(head, p, first);
    for (std::size_t k = first; k < bytes;) {
        const std::size_t end = std::min(bytes, 4 * k);
        packRun(l + 4 * k, p + k, end - k);
        k = end;
    }
}

}  // namespace bmp2zqi
