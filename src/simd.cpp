// SPDX-License-Identifier: MIT
#include "simd.h"

#include <atomic>

#include "simd_internal.h"

namespace bmp2zqi {
namespace {

bool processorHasAvx2() {
#if BMP2ZQI_AVX2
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
