// SPDX-License-Identifier: MIT
// The pixel steps' SSE2 path: error diffusion of 16 rows at once. Its plain
// twin is in utils.cpp; simd.h's switch chooses between them. Emscripten
// maps these intrinsics to WebAssembly SIMD.
#include "base/simd_internal.h"
#include "pixels/utils_paths.h"

#if BMP2ZQI_SSE2
#include <algorithm>

#include "pixels/transpose_sse2.h"
#endif

namespace bmp2zqi::pixel_paths {

#if BMP2ZQI_SSE2
namespace {

// 16 rows at once, one row per 16-bit lane: 16 x 16 blocks are turned so
// that a vector holds one column, the column is diffused in all lanes, and
// the block is turned back.

// One column of eight rows: the same choice as diffuseRows, lane by lane.
__m128i diffuseLanes(__m128i grey, __m128i& error) {
    const __m128i value = _mm_add_epi16(grey, error);
    const __m128i above43 = _mm_cmpgt_epi16(value, _mm_set1_epi16(42));  // all ones or zero
    const __m128i above128 = _mm_cmpgt_epi16(value, _mm_set1_epi16(127));
    const __m128i above213 = _mm_cmpgt_epi16(value, _mm_set1_epi16(212));
    const __m128i level = _mm_add_epi16(_mm_add_epi16(_mm_and_si128(above43, _mm_set1_epi16(85)),
                                                      _mm_and_si128(above128, _mm_set1_epi16(86))),
                                        _mm_and_si128(above213, _mm_set1_epi16(84)));
    error = _mm_sub_epi16(value, level);
    return _mm_add_epi16(_mm_add_epi16(_mm_set1_epi16(3), above43),
                         _mm_add_epi16(above128, above213));
}

void diffuse16Rows(std::uint8_t* p, std::size_t width) {
    const __m128i zero = _mm_setzero_si128();
    __m128i errorLow = zero, errorHigh = zero;  // rows 0-7 and 8-15
    std::size_t x = 0;
    for (; x + 16 <= width; x += 16) {
        __m128i block[16];
        for (std::size_t r = 0; r < 16; ++r) {
            block[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + r * width + x));
        }
        transpose16(block);
        for (__m128i& column : block) {
            const __m128i low = diffuseLanes(_mm_unpacklo_epi8(column, zero), errorLow);
            const __m128i high = diffuseLanes(_mm_unpackhi_epi8(column, zero), errorHigh);
            column = _mm_packus_epi16(low, high);
        }
        transpose16(block);
        for (std::size_t r = 0; r < 16; ++r) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p + r * width + x), block[r]);
        }
    }
    if (x < width) {
        alignas(16) std::int16_t lanes[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), errorLow);
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes + 8), errorHigh);
        std::int32_t error[16];
        std::copy_n(lanes, 16, error);
        diffuseRows<16>(p, width, x, error);
    }
}

void diffuseSse2(std::uint8_t* levels, std::size_t width, std::size_t rows) {
    countVectorPathCall();
    std::size_t y = 0;
    for (; y + 16 <= rows; y += 16) diffuse16Rows(levels + y * width, width);
    diffuseRest(levels, width, y, rows);
}

}  // namespace

const PixelPaths kSse2PixelPaths = {.diffuse = diffuseSse2};
#else
const PixelPaths kSse2PixelPaths = {};
#endif

}  // namespace bmp2zqi::pixel_paths
