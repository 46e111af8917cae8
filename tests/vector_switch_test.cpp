// SPDX-License-Identifier: MIT
// The vector-path switch turns every hand-written path off, the SSE2 lanes
// included: with it off, no step and no whole run enters one. With it on,
// each step that has a path at the processor's level enters it, which shows
// that the count sees them.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "base/simd_internal.h"
#include "codec.h"
#include "format/zq1.h"
#include "pictures.h"
#include "pixels/utils.h"
#include "programs/bmp2zqi.h"

namespace bmp2zqi {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::int32_t kWidth = 96, kHeight = 48;  // 48 rows: a 32-row and a 16-row band

struct Step {
    const char* name;
    VectorLevel lowest;  // the lowest level that has a path for it
    std::function<void()> run;
};

std::vector<Step> steps() {
    static const Bytes pixels = pictures::photo(kWidth, kHeight, 3);
    static const Bytes grey = [] {
        Bytes g(kWidth * kHeight);
        convert24To8(pixels, g, kWidth, kHeight);
        return g;
    }();
    static const Bytes frame = [] {
        Bytes levels = grey, packed(grey.size() / 4);
        orderedDither(levels, kWidth, kHeight);
        packPixels(levels, packed, kWidth, kHeight);
        return packed;
    }();
    const auto onLevels = [](void (*dither)(std::span<std::uint8_t>, std::int32_t, std::int32_t)) {
        return [dither] {
            Bytes levels = grey;
            dither(levels, kWidth, kHeight);
        };
    };
    const auto coder = [](std::int32_t (*code)(PreviousFrame&, std::span<const std::uint8_t>,
                                               std::span<std::uint8_t>)) {
        return [code] {
            PreviousFrame previous;
            setPreviousFrame(previous, Bytes(frame.size(), mostCommonByte(frame)));
            Bytes out(2 * frame.size() + 2);
            code(previous, frame, out);
        };
    };
    return {
        {"grey values", VectorLevel::kAvx2,
         [] {
             Bytes out(grey.size());
             convert24To8(pixels, out, kWidth, kHeight);
         }},
        {"ordered dithering", VectorLevel::kAvx2, onLevels(orderedDither)},
        {"error diffusion", VectorLevel::kSse2, onLevels(diffuseDither)},
        {"no dither", VectorLevel::kAvx2, onLevels(noDither)},
        {"packing", VectorLevel::kAvx2,
         [] {
             Bytes levels = grey, packed(grey.size() / 4);
             noDither(levels, kWidth, kHeight);
             packPixels(levels, packed, kWidth, kHeight);
         }},
        {"coding sizes", VectorLevel::kAvx2,
         [] {
             PreviousFrame previous;
             setPreviousFrame(previous, Bytes(frame.size(), 0x55));
             codingSizes(previous, frame);
         }},
        {"RLE coder", VectorLevel::kAvx2, coder(codeRle)},
        {"Delta 1 coder", VectorLevel::kAvx2, coder(codeDelta1)},
        {"Delta 2 coder", VectorLevel::kAvx2, coder(codeDelta2)},
    };
}

// Whole runs: the converter in each mode and the front door with each method.
void everyWholeRun() {
    static const Bytes pixels = pictures::noise(kWidth, kHeight, 5);
    std::FILE* console = std::fopen("/dev/null", "w");
    ASSERT_NE(console, nullptr);
    for (const Dithering mode : {kOrdered, kDiffuse, kNoDither})
        convertPicture(pixels, kWidth, kHeight, mode, console);
    std::fclose(console);
    for (const DitherMethod method :
         {DitherMethod::kOrdered, DitherMethod::kDiffuse, DitherMethod::kNone,
          DitherMethod::kFloydSteinberg, DitherMethod::kAtkinson, DitherMethod::kBayer,
          DitherMethod::kBlueNoise, DitherMethod::kOstromoukhov, DitherMethod::kZhouFang,
          DitherMethod::kJarvis, DitherMethod::kStucki, DitherMethod::kSierra,
          DitherMethod::kSierraLite}) {
        EXPECT_FALSE(encode({pixels, kWidth, kHeight}, {.dither = method}).error);
    }
}

class VectorSwitch : public ::testing::Test {
  protected:
    void TearDown() override { useVectorPaths(before_); }

  private:
    bool before_ = vectorPathsInUse();
};

TEST_F(VectorSwitch, OffLeavesEveryVectorPathUnentered) {
    useVectorPaths(false);
    EXPECT_EQ(vectorLevel(), VectorLevel::kPlain);
    for (const Step& step : steps()) {
        const std::uint64_t before = vectorPathCalls();
        step.run();
        EXPECT_EQ(vectorPathCalls(), before) << step.name << " entered a vector path";
    }
    const std::uint64_t before = vectorPathCalls();
    everyWholeRun();
    EXPECT_EQ(vectorPathCalls(), before) << "a whole run entered a vector path";
}

TEST_F(VectorSwitch, OnEntersEveryPathTheProcessorHas) {
    useVectorPaths(true);
    const VectorLevel level = vectorLevel();
    if (level == VectorLevel::kPlain) GTEST_SKIP() << "no vector paths in this build";
    for (const Step& step : steps()) {
        if (level < step.lowest) continue;
        const std::uint64_t before = vectorPathCalls();
        step.run();
        EXPECT_GT(vectorPathCalls(), before) << step.name << " took no vector path";
    }
}

}  // namespace
}  // namespace bmp2zqi
