// SPDX-License-Identifier: MIT
// Runs a test body on both the vector paths and the plain ones.
#pragma once

#include <gtest/gtest.h>

#include "base/simd.h"

namespace bmp2zqi::testing {

// Runs `body` with the vector paths on (where the processor has them) and
// off, and leaves the switch as it was.
template <class Body>
void onBothPaths(Body body) {
    const bool before = vectorPathsInUse();
    for (const bool vectors : {true, false}) {
        useVectorPaths(vectors);
        SCOPED_TRACE(vectorPathsInUse() ? "vector paths" : "plain paths");
        body();
    }
    useVectorPaths(before);
}

}  // namespace bmp2zqi::testing
