// SPDX-License-Identifier: MIT
#include "pixels/utils.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/simd_internal.h"

// BMP2ZQI_PLAIN_LOOPS builds every loop once, for the baseline processor,
// with no hand-written SSE2: the sanitizer build uses it so that the tests
// run the paths that the clones and lanes otherwise hide on x86-64.
#if defined(__SSE2__) && !defined(BMP2ZQI_PLAIN_LOOPS)
#define USE_SSE2_LANES 1
#include <emmintrin.h>
#endif

namespace bmp2zqi {
namespace {

// Number of pixels the sizes describe, bounded by what `available` holds, so
// that no size can make a loop leave its buffer.
std::size_t pixelCount(std::int32_t width, std::int32_t height, std::size_t available) {
    if (width <= 0 || height <= 0) return 0;
    const auto count = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    return static_cast<std::size_t>(std::min<std::uint64_t>(count, available));
}

// The pixel loops are written for the vectoriser. On x86-64 each also has
// an AVX2 copy built from the same inline loop and chosen at run time by
// vectorPathsInUse, not by GCC's target_clones: their resolvers run libgcc's
// processor check at start-up, whose CPUID instructions cost about 0.1 ms of
// a 1 ms run in a virtual machine.
#define PIXEL_LOOP __attribute__((always_inline)) inline

// floor(sum / 3) for sums 0..765 as a 16-bit multiply-high, so that the loop
// works on 16-bit lanes without a division.
constexpr std::uint16_t divideBy3(std::uint16_t sum) {
    return static_cast<std::uint16_t>((std::uint32_t{sum} * 21846u) >> 16);
}

constexpr bool divideBy3IsExact() {
    for (std::uint16_t sum = 0; sum <= 765; ++sum)
        if (divideBy3(sum) != sum / 3) return false;
    return true;
}
static_assert(divideBy3IsExact());

constexpr std::uint8_t plainIndex(std::uint8_t grey) {
    return static_cast<std::uint8_t>(3 - (grey >> 6));
}

void greyRow(const std::uint8_t* __restrict src, std::uint8_t* __restrict dst, std::size_t width) {
    for (std::size_t x = 0; x < width; ++x) {
        const auto sum = static_cast<std::uint16_t>(src[3 * x] + src[3 * x + 1] + src[3 * x + 2]);
        dst[x] = static_cast<std::uint8_t>(divideBy3(sum));
    }
}

#if BMP2ZQI_AVX2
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
#endif

// Thresholds repeat every 8 pixels; a 32-byte block of them lets the loop
// compare whole vectors against a fixed pattern.
constexpr std::size_t kBlock = 32;

// For each row counter, the thresholds of kBlock + 7 pixels from column
// counter 0 on: the pattern of a row whose first pixel has column counter c
// starts at entry c. Built at compile time, so no row pays for it.
constexpr auto kThresholdRows = [] {
    std::array<std::array<std::uint8_t, kBlock + 7>, 8> rows{};
    for (std::size_t r = 0; r < 8; ++r)
        for (std::size_t i = 0; i < kBlock + 7; ++i) rows[r][i] = ditherMatrix[i % 8][r];
    return rows;
}();

// A pixel keeps its plain index below its threshold and is lightest above.
constexpr std::uint8_t orderedIndex(std::uint8_t grey, std::uint8_t threshold) {
    return (grey >> 2) < threshold ? plainIndex(grey) : 0;
}

PIXEL_LOOP void orderedLoop(std::uint8_t* __restrict p, std::size_t width,
                            const std::uint8_t* __restrict pattern) {
    std::size_t x = 0;
    for (; x + kBlock <= width; x += kBlock) {
        for (std::size_t i = 0; i < kBlock; ++i) p[x + i] = orderedIndex(p[x + i], pattern[i]);
    }
    for (; x < width; ++x) p[x] = orderedIndex(p[x], pattern[x % kBlock]);
}

#if BMP2ZQI_AVX2
AVX2_TARGET void orderedLoopAvx2(std::uint8_t* __restrict p, std::size_t width,
                                 const std::uint8_t* __restrict pattern) {
    orderedLoop(p, width, pattern);
}
#endif

void orderedRow(std::uint8_t* p, std::size_t width, const std::uint8_t* pattern) {
#if BMP2ZQI_AVX2
    if (vectorPathsInUse()) return orderedLoopAvx2(p, width, pattern);
#endif
    orderedLoop(p, width, pattern);
}

// The diffusion below sums a level's grey from these steps.
static_assert(levelTable[3] == 0 && levelTable[2] == 85 && levelTable[1] == 85 + 86 &&
              levelTable[0] == 85 + 86 + 84);

// Error diffusion carries a chain from pixel to pixel within a row, but rows
// are independent: running `Rows` of them side by side keeps the processor
// busy while each chain waits on its previous step. Diffuses from column
// `from` on, starting from the errors given, and leaves them as they end.
template <std::size_t Rows>
void diffuseRows(std::uint8_t* p, std::size_t width, std::size_t from, std::int32_t* error) {
    for (std::size_t x = from; x < width; ++x) {
        for (std::size_t r = 0; r < Rows; ++r) {
            std::uint8_t* pixel = p + r * width + x;
            const std::int32_t value = *pixel + error[r];
            // Nearest level, ties to the lighter one (213 is as far from 255
            // as from 171, 128 as far from 171 as from 85). The level's grey,
            // 255, 171, 85 or 0, is summed from the steps passed, so the
            // chain needs no table load.
            const std::int32_t above43 = value >= 43, above128 = value >= 128,
                               above213 = value >= 213;
            error[r] = value - (85 * above43 + 86 * above128 + 84 * above213);
            *pixel = static_cast<std::uint8_t>(3 - above43 - above128 - above213);
        }
    }
}

#if defined(USE_SSE2_LANES)
// 16 rows at once, one row per 16-bit lane: 16 x 16 blocks are turned so
// that a vector holds one column, the column is diffused in all lanes, and
// the block is turned back.

// Turns 16 rows of 16 bytes into 16 columns (and back: it is its own inverse).
inline void transpose16(__m128i r[16]) {
    __m128i a[16], b[16], c[16];
    for (int pair = 0; pair < 8; ++pair) {  // a[2 * pair + half]: rows 2pair, 2pair+1
        a[2 * pair] = _mm_unpacklo_epi8(r[2 * pair], r[2 * pair + 1]);
        a[2 * pair + 1] = _mm_unpackhi_epi8(r[2 * pair], r[2 * pair + 1]);
    }
    for (int quad = 0; quad < 4; ++quad) {  // b[4 * quad + group of 4 columns]
        for (int half = 0; half < 2; ++half) {
            const __m128i lo = a[4 * quad + half], hi = a[4 * quad + 2 + half];
            b[4 * quad + 2 * half] = _mm_unpacklo_epi16(lo, hi);
            b[4 * quad + 2 * half + 1] = _mm_unpackhi_epi16(lo, hi);
        }
    }
    for (int octet = 0; octet < 2; ++octet) {  // c[8 * octet + pair of columns]
        for (int group = 0; group < 4; ++group) {
            const __m128i lo = b[8 * octet + group], hi = b[8 * octet + 4 + group];
            c[8 * octet + 2 * group] = _mm_unpacklo_epi32(lo, hi);
            c[8 * octet + 2 * group + 1] = _mm_unpackhi_epi32(lo, hi);
        }
    }
    for (int pair = 0; pair < 8; ++pair) {
        r[2 * pair] = _mm_unpacklo_epi64(c[pair], c[8 + pair]);
        r[2 * pair + 1] = _mm_unpackhi_epi64(c[pair], c[8 + pair]);
    }
}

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

#if BMP2ZQI_AVX2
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
#endif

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
#endif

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
    // Rows in the order they lie in the pixel buffer, which streams it from
    // memory front to back; the levels are written upright from the bottom.
    for (std::size_t row = 0; row < h; ++row) {
        const std::uint8_t* src = pixels.data() + stride * row;
        std::uint8_t* dst = levels.data() + w * (h - 1 - row);
        std::size_t done = 0;
#if BMP2ZQI_AVX2
        if (vectorPathsInUse()) {
            const auto readable = static_cast<std::size_t>(pixels.data() + pixels.size() - src);
            done = greyRowAvx2(src, dst, w, readable);
        }
#endif
        greyRow(src + 3 * done, dst + done, w - done);
    }
}

void orderedDither(std::span<std::uint8_t> levels, std::int32_t width, std::int32_t height) {
    if (width <= 0 || height <= 0) return;
    const auto w = static_cast<std::size_t>(width);
    const std::size_t rows = pixelCount(width, height, levels.size()) / w;
    std::size_t position = 0;
    for (std::size_t y = 0; y < rows; ++y, position += w) {
        // The column counter is the buffer position mod 8: it runs on from
        // the end of the previous row.
        orderedRow(levels.data() + position, w, kThresholdRows[y % 8].data() + position % 8);
    }
}

void diffuseDither(std::span<std::uint8_t> levels, std::int32_t width, std::int32_t height) {
    if (width <= 0 || height <= 0) return;
    const auto w = static_cast<std::size_t>(width);
    const std::size_t rows = pixelCount(width, height, levels.size()) / w;
    std::size_t y = 0;
#if BMP2ZQI_AVX2
    if (vectorPathsInUse()) {
        for (; y + 32 <= rows; y += 32) diffuse32RowsAvx2(levels.data() + y * w, w);
        for (; y + 16 <= rows; y += 16) diffuse16RowsAvx2(levels.data() + y * w, w);
    }
#endif
#if defined(USE_SSE2_LANES)
    for (; y + 16 <= rows; y += 16) diffuse16Rows(levels.data() + y * w, w);
#endif
    for (; y + 8 <= rows; y += 8) {
        std::int32_t error[8] = {};
        diffuseRows<8>(levels.data() + y * w, w, 0, error);
    }
    for (; y < rows; ++y) {
        std::int32_t error[1] = {};
        diffuseRows<1>(levels.data() + y * w, w, 0, error);
    }
}

namespace {

PIXEL_LOOP void plainLoop(std::uint8_t* levels, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) levels[i] = plainIndex(levels[i]);
}

PIXEL_LOOP void packLoop(const std::uint8_t* __restrict l, std::uint8_t* __restrict packed,
                         std::size_t bytes) {
    for (std::size_t k = 0; k < bytes; ++k, l += 4) {
        packed[k] = static_cast<std::uint8_t>(l[0] << 6 | l[1] << 4 | l[2] << 2 | l[3]);
    }
}

#if BMP2ZQI_AVX2
AVX2_TARGET void plainLoopAvx2(std::uint8_t* levels, std::size_t size) {
    plainLoop(levels, size);
}

AVX2_TARGET void packLoopAvx2(const std::uint8_t* __restrict l, std::uint8_t* __restrict packed,
                              std::size_t bytes) {
    packLoop(l, packed, bytes);
}
#endif

void packRun(const std::uint8_t* __restrict l, std::uint8_t* __restrict packed, std::size_t bytes) {
#if BMP2ZQI_AVX2
    if (vectorPathsInUse()) return packLoopAvx2(l, packed, bytes);
#endif
    packLoop(l, packed, bytes);
}

}  // namespace

void noDither(std::span<std::uint8_t> levels, std::int32_t /*width*/, std::int32_t /*height*/) {
#if BMP2ZQI_AVX2
    if (vectorPathsInUse()) return plainLoopAvx2(levels.data(), levels.size());
#endif
    plainLoop(levels.data(), levels.size());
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
