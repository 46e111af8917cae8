// SPDX-License-Identifier: MIT
// For the modules' own vector paths, each in a file beside its plain twin:
// which of them are built (none in the plain-loops build), the function
// attributes they need, and pickPath, the one place that chooses among them.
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

#if defined(__SSE2__) && !defined(BMP2ZQI_PLAIN_LOOPS)
#define BMP2ZQI_SSE2 1
#include <emmintrin.h>
#else
#define BMP2ZQI_SSE2 0
#endif

namespace bmp2zqi {

// The most capable paths that the switch, the build and the processor allow.
enum class VectorLevel : unsigned char { kPlain, kSse2, kAvx2 };
VectorLevel vectorLevel();

// Every vector path calls this on entry: the count behind vectorPathCalls.
void countVectorPathCall();

// A module keeps its paths in a table of function pointers per instruction
// set, with null where it has no such path or the build has none. Returns
// the table entry that the switch allows, falling back level by level to
// the plain one.
template <class Paths, class Fn>
Fn pickPath(Fn Paths::*entry, const Paths& plain, const Paths& sse2, const Paths& avx2) {
    const VectorLevel level = vectorLevel();
    if (level == VectorLevel::kAvx2 && avx2.*entry != nullptr) return avx2.*entry;
    if (level != VectorLevel::kPlain && sse2.*entry != nullptr) return sse2.*entry;
    return plain.*entry;
}

}  // namespace bmp2zqi
