// SPDX-License-Identifier: MIT
// For the modules' own AVX2 paths: whether they are built (not in the
// plain-loops build), and the function attributes they need. Each path is
// chosen at run time by vectorPathsInUse.
#pragma once

#include "base/simd.h"

#if defined(__GNUC__) && defined(__x86_64__) && !defined(BMP2ZQI_PLAIN_LOOPS)
#define BMP2ZQI_AVX2 1
#include <immintrin.h>
#define AVX2_TARGET __attribute__((target("avx2,popcnt,bmi")))
#define ALWAYS_INLINE __attribute__((always_inline))
#else
#define BMP2ZQI_AVX2 0
#endif
