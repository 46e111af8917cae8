// SPDX-License-Identifier: MIT
// The switch for the hand-vectorised AVX2 paths of the pixel steps and the
// frame coding. They run where the processor has AVX2; everywhere else, and
// when switched off, the plain loops do the same work with the same result.
#pragma once

namespace bmp2zqi {

// Tests switch the vector paths off to check the plain ones too. Switching
// them on has no effect on a processor without AVX2.
void useVectorPaths(bool on);
bool vectorPathsInUse();

}  // namespace bmp2zqi
