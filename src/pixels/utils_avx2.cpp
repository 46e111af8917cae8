// SPDX-License-Identifier: MIT
// The pixel steps' AVX2 paths: grey values by shuffles and multiply-adds,
// error diffusion of 16 and 32 rows at once, and AVX2 copies of the plain
// loops. Their plain twins are in utils.cpp; simd.h's switch chooses
// between them.
#include "base/simd_internal.h"
#include "pixels/utils_paths.h"

#if BMP2ZQI_AVX2
#include <algorithm>

#include "pixels/transpose_sse2.h"
#endif

namespace bmp2zqi::pixel_paths {

#if BMP2ZQI_AVX2
namespace {

// Colour sums of 8 pixels: each 128-bit lane takes 4 pixels (12 bytes, so 4
// bytes past them are read), a shuffle spreads them to r g b 0 and a
// multiply-add by ones gives r + g and b.
AVX2_TARGET inline __m256i pairSums(const std::uint8_t* low, const std::uint8_t* high) {
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0,
                                            1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(low));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(high));
    const __m256i both = _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
    return _mm256_maddubs_epi16(_mm256_shuffle_epi8(both, spread), _mm256_set1_epi8(1));
}

// Grey values of 16 pixels as 16-bit lanes. The lanes of the two halves hold
// pixels 0-3 and 8-11, 4-7 and 12-15: the horizontal add, which works lane
// by lane, then leaves pixels 0-15 in order.
AVX2_TARGET inline __m256i greys16(const std::uint8_t* p) {
    const __m256i sums = _mm256_hadd_epi16(pairSums(p, p + 24), pairSums(p + 12, p + 36));
    return _mm256_mulhi_epu16(sums, _mm256_set1_epi16(21846));
}

// 32 pixels at a time; returns how many pixels it did, greyRow does the
// rest. `readable` is how many bytes from `src` on may be read.
AVX2_TARGET std::size_t greyRowAvx2(const std::uint8_t* src, std::uint8_t* dst, std::size_t width,
                                    std::size_t readable) {
    std::size_t x = 0;
    for (; x + 32 <= width && 3 * x + 100 <= readable; x += 32) {
        const __m256i low = greys16(src + 3 * x), high = greys16(src + 3 * x + 48);
        // The pack works lane by lane too: put the quarters back in order.
        const __m256i grey = _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), grey);
    }
    return x;
}

AVX2_TARGET void greyRowWhole(const std::uint8_t* src, std::uint8_t* dst, std::size_t width,
                              std::size_t readable) {
    const std::size_t done = greyRowAvx2(src, dst, width, readable);
    greyRow(src + 3 * done, dst + done, width - done);
}

AVX2_TARGET void greyAvx2(const std::uint8_t* pixels, std::size_t size, std::uint8_t* levels,
                          std::size_t width, std::size_t height, std::size_t stride) {
    countVectorPathCall();
    greyRows<greyRowWhole>(pixels, size, levels, width, height, stride);
}

AVX2_TARGET void orderedAvx2(std::uint8_t* levels, std::size_t width, std::size_t rows) {
    countVectorPathCall();
    orderedRows(levels, width, rows);
}

// One column of all 16 rows, one row per 16-bit lane of a 256-bit vector.
AVX2_TARGET inline __m256i diffuseLanes16(__m256i grey, __m256i& error) {
    const __m256i value = _mm256_add_epi16(grey, error);
    // Minus the number of thresholds passed, 0 to -3 (the compares give -1).
    const __m256i passed =
        _mm256_add_epi16(_mm256_add_epi16(_mm256_cmpgt_epi16(value, _mm256_set1_epi16(42)),
                                          _mm256_cmpgt_epi16(value, _mm256_set1_epi16(127))),
                         _mm256_cmpgt_epi16(value, _mm256_set1_epi16(212)));
    // The level's grey by a byte lookup (171 and 255 as the bytes -85 and
    // -1): the count sits in each lane's low byte and 0 in its high byte,
    // which looks up grey 0.
    const __m256i greys = _mm256_setr_epi8(0, 85, -85, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                           85, -85, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    error = _mm256_sub_epi16(
        value, _mm256_shuffle_epi8(greys, _mm256_sub_epi16(_mm256_setzero_si256(), passed)));
    return _mm256_add_epi16(_mm256_set1_epi16(3), passed);
}

// Turns 16 rows of 16 bytes into 16 columns in each 128-bit lane at once:
// two blocks for the work of one. The same steps as transpose16.
AVX2_TARGET inline void transposeLanes(__m256i r[16]) {
    __m256i a[16], b[16], c[16];
#pragma GCC unroll 16
    for (int pair = 0; pair < 8; ++pair) {
        a[2 * pair] = _mm256_unpacklo_epi8(r[2 * pair], r[2 * pair + 1]);
        a[2 * pair + 1] = _mm256_unpackhi_epi8(r[2 * pair], r[2 * pair + 1]);
    }
#pragma GCC unroll 16
    for (int quad = 0; quad < 4; ++quad) {
#pragma GCC unroll 2
        for (int half = 0; half < 2; ++half) {
            const __m256i lo = a[4 * quad + half], hi = a[4 * quad + 2 + half];
            b[4 * quad + 2 * half] = _mm256_unpacklo_epi16(lo, hi);
            b[4 * quad + 2 * half + 1] = _mm256_unpackhi_epi16(lo, hi);
        }
    }
#pragma GCC unroll 16
    for (int octet = 0; octet < 2; ++octet) {
#pragma GCC unroll 4
        for (int group = 0; group < 4; ++group) {
            const __m256i lo = b[8 * octet + group], hi = b[8 * octet + 4 + group];
            c[8 * octet + 2 * group] = _mm256_unpacklo_epi32(lo, hi);
            c[8 * octet + 2 * group + 1] = _mm256_unpackhi_epi32(lo, hi);
        }
    }
#pragma GCC unroll 16
    for (int pair = 0; pair < 8; ++pair) {
        r[2 * pair] = _mm256_unpacklo_epi64(c[pair], c[8 + pair]);
        r[2 * pair + 1] = _mm256_unpackhi_epi64(c[pair], c[8 + pair]);
    }
}

// Leaves the errors of a group's 16 rows for the plain loop past the last
// whole block of 16 columns.
AVX2_TARGET void diffuseTail(std::uint8_t* p, std::size_t width, std::size_t x, __m256i error) {
    alignas(32) std::int16_t lanes[16];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), error);
    std::int32_t errors[16];
    std::copy_n(lanes, 16, errors);
    diffuseRows<16>(p, width, x, errors);
}

// As diffuse16Rows, with the 16 rows of a column in one vector instead of
// two: the choice runs once per column.
AVX2_TARGET void diffuse16RowsAvx2(std::uint8_t* p, std::size_t width) {
    __m256i error = _mm256_setzero_si256();
    std::size_t x = 0;
    for (; x + 16 <= width; x += 16) {
        __m128i block[16];
        for (std::size_t r = 0; r < 16; ++r) {
            block[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + r * width + x));
        }
        transpose16(block);
        for (__m128i& column : block) {
            const __m256i levels = diffuseLanes16(_mm256_cvtepu8_epi16(column), error);
            column = _mm_packus_epi16(_mm256_castsi256_si128(levels),
                                      _mm256_extracti128_si256(levels, 1));
        }
        transpose16(block);
        for (std::size_t r = 0; r < 16; ++r) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p + r * width + x), block[r]);
        }
    }
    if (x < width) diffuseTail(p, width, x, error);
}

// 32 rows: two groups of 16, one in each 128-bit lane, so that each
// transpose turns two blocks and each column's choice, which waits on the
// column before, has the other group's beside it.
AVX2_TARGET void diffuse32RowsAvx2(std::uint8_t* p, std::size_t width) {
    __m256i error[2] = {_mm256_setzero_si256(), _mm256_setzero_si256()};
    std::uint8_t* second = p + 16 * width;
    std::size_t x = 0;
    for (; x + 16 <= width; x += 16) {
        __m256i rows[16];
        for (std::size_t r = 0; r < 16; ++r) {
            const auto* low = reinterpret_cast<const __m128i*>(p + r * width + x);
            const auto* high = reinterpret_cast<const __m128i*>(second + r * width + x);
            rows[r] = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(low)),
                                              _mm_loadu_si128(high), 1);
        }
        transposeLanes(rows);
        for (__m256i& column : rows) {
            const __m256i first =
                diffuseLanes16(_mm256_cvtepu8_epi16(_mm256_castsi256_si128(column)), error[0]);
            const __m256i other =
                diffuseLanes16(_mm256_cvtepu8_epi16(_mm256_extracti128_si256(column, 1)), error[1]);
            // The pack works lane by lane: put the quarters back in order.
            column = _mm256_permute4x64_epi64(_mm256_packus_epi16(first, other), 0xD8);
        }
        transposeLanes(rows);
        for (std::size_t r = 0; r < 16; ++r) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p + r * width + x),
                             _mm256_castsi256_si128(rows[r]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(second + r * width + x),
                             _mm256_extracti128_si256(rows[r], 1));
        }
    }
    if (x < width) {
        diffuseTail(p, width, x, error[0]);
        diffuseTail(second, width, x, error[1]);
    }
}

AVX2_TARGET void diffuseAvx2(std::uint8_t* levels, std::size_t width, std::size_t rows) {
    countVectorPathCall();
    std::size_t y = 0;
    for (; y + 32 <= rows; y += 32) diffuse32RowsAvx2(levels + y * width, width);
    for (; y + 16 <= rows; y += 16) diffuse16RowsAvx2(levels + y * width, width);
    diffuseRest(levels, width, y, rows);
}

AVX2_TARGET void plainLoopAvx2(std::uint8_t* levels, std::size_t size) {
    countVectorPathCall();
    plainLoop(levels, size);
}

AVX2_TARGET void packLoopAvx2(const std::uint8_t* __restrict l, std::uint8_t* __restrict packed,
                              std::size_t bytes) {
    countVectorPathCall();
    packLoop(l, packed, bytes);
}

}  // namespace

const PixelPaths kAvx2PixelPaths = {greyAvx2, orderedAvx2, diffuseAvx2, plainLoopAvx2,
                                    packLoopAvx2};
#else
const PixelPaths kAvx2PixelPaths = {};
#endif

}  // namespace bmp2zqi::pixel_paths
