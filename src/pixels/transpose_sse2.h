// SPDX-License-Identifier: MIT
// The 16 x 16 byte transpose of the SSE2 error diffusion, which the AVX2
// diffusion uses too. Only for the vector files. Not installed.
#pragma once

#include <emmintrin.h>

namespace bmp2zqi::pixel_paths {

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

}  // namespace bmp2zqi::pixel_paths
