// SPDX-License-Identifier: MIT
#include "base/simd.h"

#include <atomic>

#include "base/simd_internal.h"

#if BMP2ZQI_AVX2 && __has_include(<sys/platform/x86.h>)
// The header is written for C: g++ takes its _Bool as an extension, clang++
// does not.
#if defined(__clang__)
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#else
#include <sys/platform/x86.h>
#endif
#endif

namespace bmp2zqi {
namespace {

// The C library has asked the processor already; asking again (CPUID, as
// __builtin_cpu_supports does at start-up) costs about 9 microseconds an
// instruction in a virtual machine, a tenth of a whole conversion in all.
bool processorHasAvx2() {
#if BMP2ZQI_AVX2 && __has_include(<sys/platform/x86.h>)
    return CPU_FEATURE_ACTIVE(AVX2) && CPU_FEATURE_ACTIVE(POPCNT) && CPU_FEATURE_ACTIVE(BMI1);
#elif BMP2ZQI_AVX2
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") &&
           __builtin_cpu_supports("bmi");
#else
    return false;
#endif
}

std::atomic<bool> vectorPaths{processorHasAvx2()};

}  // namespace

void useVectorPaths(bool on) {
    vectorPaths.store(on && processorHasAvx2(), std::memory_order_relaxed);
}

bool vectorPathsInUse() {
    return vectorPaths.load(std::memory_order_relaxed);
}

}  // namespace bmp2zqi
