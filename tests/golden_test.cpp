// SPDX-License-Identifier: MIT
// The benchmark pictures in every mode against committed .zqi files, recorded
// before the hot loops were tuned: speed work must not change a single byte.
// Each step is checked on its own, so that a failure names the step and the
// first byte where it went wrong.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <tuple>

#include "codec.h"
#include "format/zq1.h"
#include "pictures.h"
#include "pixels/utils.h"
#include "programs/bmp2zqi.h"
#include "reference.h"
#include "support.h"

namespace bmp2zqi {
namespace {

using Bytes = std::vector<std::uint8_t>;
using reference::sameBytes;

constexpr std::int32_t kWidth = 320, kHeight = 240;

struct Mode {
    const char* name;
    Dithering dithering;
    void (*dither)(std::span<std::uint8_t>, std::int32_t, std::int32_t);
};
const Mode kModes[] = {{"ordered", kOrdered, orderedDither},
                       {"diffuse", kDiffuse, diffuseDither},
                       {"nodither", kNoDither, noDither}};

TEST(Golden, EveryStepGivesTheCommittedFilesBytes) {
    const std::pair<const char*, pictures::Pixels> pictureSet[] = {
        {"photo", pictures::photo(kWidth, kHeight)},
        {"flat", pictures::flat(kWidth, kHeight, 128)},
        {"noise", pictures::noise(kWidth, kHeight)}};
    std::FILE* console = std::fopen("/dev/null", "w");
    ASSERT_NE(console, nullptr);

    for (const auto& [picture, pixels] : pictureSet) {
        Bytes grey(kWidth * kHeight);
        convert24To8(pixels, grey, kWidth, kHeight);
        EXPECT_TRUE(sameBytes(grey, reference::grey(pixels, kWidth, kHeight))) << picture;

        for (const Mode& mode : kModes) {
            const std::string name = std::string(picture) + "-" + mode.name + ".zqi";
            const Bytes golden = testing::readFile(std::string(GOLDEN_DIR) + "/" + name);
            ASSERT_FALSE(golden.empty()) << name << " is missing";
            const Decoded expected = decode(golden);
            ASSERT_FALSE(expected.error) << name << ": " << expected.error.message;

            Bytes levels = grey;
            mode.dither(levels, kWidth, kHeight);
            EXPECT_TRUE(sameBytes(levels, expected.levels)) << name << ": levels";
            Bytes frame(levels.size() / 4);
            packPixels(levels, frame, kWidth, kHeight);
            EXPECT_TRUE(sameBytes(frame, expected.frame)) << name << ": packed frame";

            // Every coding of the recorded frame, chosen or not.
            const Bytes fake(expected.frame.size(), expected.fill);
            EXPECT_EQ(mostCommonByte(expected.frame), expected.fill) << name;
            using Estimate = std::int32_t (*)(const PreviousFrame&, std::span<const std::uint8_t>);
            using Coder = std::int32_t (*)(PreviousFrame&, std::span<const std::uint8_t>,
                                           std::span<std::uint8_t>);
            const std::tuple<const char*, Estimate, Coder, Bytes> codings[] = {
                {"RLE", rleSize, codeRle, reference::rle(expected.frame)},
                {"Delta 1", delta1Size, codeDelta1, reference::delta1(expected.frame, fake)},
                {"Delta 2", delta2Size, codeDelta2, reference::delta2(expected.frame, fake)}};
            for (const auto& [coding, estimate, coder, plain] : codings) {
                PreviousFrame previous;
                setPreviousFrame(previous, fake);
                Bytes out(static_cast<std::size_t>(estimate(previous, expected.frame)));
                out.resize(static_cast<std::size_t>(coder(previous, expected.frame, out)));
                EXPECT_TRUE(sameBytes(out, plain)) << name << ": " << coding;
            }

            const Conversion conversion =
                convertPicture(pixels, kWidth, kHeight, mode.dithering, console);
            const Selection& chosen = conversion.selection;
            const Bytes file =
                zqiFile(buildHeader(kWidth, kHeight, chosen.method, conversion.fill, chosen.size),
                        chosen.payload);
            EXPECT_TRUE(sameBytes(file, golden)) << name << ": whole file";
        }
    }
    std::fclose(console);
}

}  // namespace
}  // namespace bmp2zqi
