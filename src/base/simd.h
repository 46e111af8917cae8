// SPDX-License-Identifier: MIT
// The one switch for the hand-written vector paths of the pixel steps and
// the frame coding: AVX2 where the processor has it, SSE2 lanes where the
// build targets them (x86-64, and WebAssembly SIMD through emscripten).
// Everywhere else, and when switched off, the plain loops do the same work
// with the same result.
#pragma once

#include <cstdint>

namespace bmp2zqi {

// Tests switch the vector paths off to check the plain ones too; off turns
// off every one of them. On has no effect on a path the build or the
// processor lacks.
void useVectorPaths(bool on);
bool vectorPathsInUse();

// How many times the calling thread has entered a hand-written vector path,
// so that a test can see that switching them off leaves none in use.
std::uint64_t vectorPathCalls();

}  // namespace bmp2zqi
