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

// What "on" means here: AVX2 where the processor has it, else the SSE2
// lanes where they are built.
VectorLevel bestLevel() {
    if (processorHasAvx2()) return VectorLevel::kAvx2;
    return BMP2ZQI_SSE2 ? VectorLevel::kSse2 : VectorLevel::kPlain;
}

std::atomic<VectorLevel> level{bestLevel()};

// Per thread, so that tests running beside each other count their own.
thread_local std::uint64_t calls = 0;

}  // namespace

void useVectorPaths(bool on) {
    level.store(on ? bestLevel() : VectorLevel::kPlain, std::memory_order_relaxed);
}

bool vectorPathsInUse() {
    return vectorLevel() != VectorLevel::kPlain;
}

VectorLevel vectorLevel() {
    return level.load(std::memory_order_relaxed);
}

std::uint64_t vectorPathCalls() {
    return calls;
}

void countVectorPathCall() {
    ++calls;
}

}  // namespace bmp2zqi
