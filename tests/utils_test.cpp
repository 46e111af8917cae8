// SPDX-License-Identifier: MIT
#include "pixels/utils.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "reference.h"
#include "vector_paths.h"

namespace bmp2zqi {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Convert24To8, TurnsThePictureUprightAndAveragesDownward) {
    struct Case {
        const char* name;
        Bytes pixels;
        std::int32_t width, height;
        Bytes expected;
    };
    const std::vector<Case> cases = {
        {"white pixel stored last is the top one", {0, 0, 0, 255, 255, 255}, 1, 2, {255, 0}},
        {"two by two",
         {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120},
         2,
         2,
         {80, 110, 20, 50}},
        {"white", {255, 255, 255}, 1, 1, {255}},
        {"black", {0, 0, 0}, 1, 1, {0}},
        {"254.67 rounds down", {255, 255, 254}, 1, 1, {254}},
        {"1.67 rounds down", {2, 2, 1}, 1, 1, {1}},
        {"0.67 rounds down", {1, 1, 0}, 1, 1, {0}},
    };
    for (const Case& c : cases) {
        Bytes levels(c.expected.size(), 0xEE);
        convert24To8(c.pixels, levels, c.width, c.height);
        EXPECT_EQ(levels, c.expected) << c.name;
    }
}

TEST(Convert24To8, EveryColourSumGivesItsFlooredMean) {
    Bytes pixels;
    Bytes expected;
    for (int sum = 0; sum <= 765; ++sum) {
        const int r = std::min(sum, 255), g = std::min(sum - r, 255), b = sum - r - g;
        pixels.insert(pixels.end(), {static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(g),
                                     static_cast<std::uint8_t>(r)});
        expected.push_back(static_cast<std::uint8_t>(sum / 3));
    }
    Bytes levels(expected.size());
    convert24To8(pixels, levels, static_cast<std::int32_t>(expected.size()), 1);
    EXPECT_EQ(levels, expected);
}

TEST(Dithering, EmptyOrNegativeSizesLeaveTheBufferUnchanged) {
    using Dither = void (*)(std::span<std::uint8_t>, std::int32_t, std::int32_t);
    const std::pair<std::int32_t, std::int32_t> sizes[] = {{0, 4}, {4, 0}, {4, -1}, {-4, 1}};
    for (Dither dither : {orderedDither, diffuseDither}) {
        for (auto [width, height] : sizes) {
            Bytes levels = {10, 20, 30, 40};
            dither(levels, width, height);
            EXPECT_EQ(levels, (Bytes{10, 20, 30, 40})) << width << "x" << height;
        }
    }
    Bytes pixels(12, 9), levels(4, 7);
    convert24To8(pixels, levels, 0, 4);
    convert24To8(pixels, levels, 4, -1);
    EXPECT_EQ(levels, Bytes(4, 7));
}

TEST(DitherMatrix, HoldsEveryThresholdOnceInItsOrientation) {
    std::set<int> values;
    for (const auto& line : ditherMatrix)
        for (std::uint8_t t : line) values.insert(t);
    EXPECT_EQ(values.size(), 64u);
    EXPECT_EQ(*values.rbegin(), 63);
    EXPECT_EQ(ditherMatrix[1][0], 48);
    EXPECT_EQ(ditherMatrix[0][1], 32);
}

Bytes ordered(Bytes levels, std::int32_t width, std::int32_t height) {
    orderedDither(levels, width, height);
    return levels;
}

TEST(OrderedDither, RowsOfUniformGrey) {
    struct Case {
        const char* name;
        std::uint8_t grey;
        std::size_t row;
        Bytes expected;
    };
    const std::vector<Case> cases = {
        {"grey 100, top row", 100, 0, {0, 2, 0, 2, 0, 2, 0, 2}},
        {"grey 100, second row", 100, 1, {2, 0, 2, 2, 2, 0, 2, 2}},
        // Threshold 48 > s = 32 keeps the plain index; threshold 32 == s does not.
        {"grey 128, top row", 128, 0, {0, 1, 0, 1, 0, 1, 0, 1}},
        {"grey 128, second row", 128, 1, {0, 0, 1, 0, 1, 0, 1, 0}},
        {"grey 0, top row", 0, 0, {0, 3, 3, 3, 3, 3, 3, 3}},
    };
    for (const Case& c : cases) {
        const Bytes result = ordered(Bytes(64, c.grey), 8, 8);
        EXPECT_EQ(Bytes(result.begin() + 8 * c.row, result.begin() + 8 * c.row + 8), c.expected)
            << c.name;
    }
}

TEST(OrderedDither, CountsOfPlainIndexPerBlock) {
    struct Case {
        std::uint8_t grey;
        std::uint8_t plain;
        int plainCount;
    };
    const Case cases[] = {{0, 3, 63}, {191, 1, 16}, {192, 0, 64}, {255, 0, 64}, {64, 2, 47}};
    for (const Case& c : cases) {
        const Bytes result = ordered(Bytes(64, c.grey), 8, 8);
        int plain = 0;
        for (std::uint8_t level : result) {
            EXPECT_TRUE(level == c.plain || level == 0);
            plain += level == c.plain;
        }
        EXPECT_EQ(plain, c.plainCount) << int{c.grey};
    }
}

TEST(OrderedDither, ColumnCounterRunsOnAcrossRows) {
    // Width 12: each pixel's threshold is ditherMatrix[position % 8][row % 8].
    const std::int32_t width = 12, height = 3;
    for (int grey : {0, 40, 100, 150}) {
        const Bytes result =
            ordered(Bytes(width * height, static_cast<std::uint8_t>(grey)), width, height);
        for (int p = 0; p < width * height; ++p) {
            const int threshold = ditherMatrix[p % 8][p / width];
            const int expected = (grey >> 2) < threshold ? 3 - (grey >> 6) : 0;
            ASSERT_EQ(result[p], expected) << "grey " << grey << " position " << p;
        }
    }
    // Grey 132 (s = 33) at the start of row 1: column 4 gives threshold 35
    // and keeps index 1, where a reset column (threshold 32) would give 0.
    EXPECT_EQ(ordered(Bytes(36, 132), 12, 3)[12], 1);
}

TEST(DiffuseDither, SinglePixelsTakeTheNearestLevel) {
    const std::pair<std::uint8_t, std::uint8_t> cases[] = {{42, 3},  {43, 2},  {127, 2}, {128, 1},
                                                           {212, 1}, {213, 0}, {0, 3},   {255, 0}};
    for (auto [grey, index] : cases) {
        Bytes levels = {grey};
        diffuseDither(levels, 1, 1);
        EXPECT_EQ(levels[0], index) << int{grey};
    }
}

TEST(DiffuseDither, ErrorGoesRightAndStopsAtTheRowEnd) {
    struct Case {
        std::uint8_t grey;
        std::int32_t width, height;
        Bytes expected;
    };
    const std::vector<Case> cases = {
        {128, 8, 1, {1, 2, 1, 2, 1, 2, 1, 2}},
        {100, 8, 1, {2, 2, 1, 2, 2, 2, 2, 2}},
        {200, 8, 1, {1, 0, 1, 1, 0, 1, 1, 0}},
        {100, 4, 2, {2, 2, 1, 2, 2, 2, 1, 2}},
    };
    for (const Case& c : cases) {
        Bytes levels(c.expected.size(), c.grey);
        diffuseDither(levels, c.width, c.height);
        EXPECT_EQ(levels, c.expected) << int{c.grey};
    }
}

TEST(NoDither, BandsOf64IgnoringTheSizes) {
    Bytes levels = {0, 63, 64, 127, 128, 191, 192, 255};
    noDither(levels, 0, 0);
    EXPECT_EQ(levels, (Bytes{3, 3, 2, 2, 1, 1, 0, 0}));
}

TEST(PackPixels, FourIndicesToAByteLeftmostHighest) {
    struct Case {
        const char* name;
        Bytes levels;
        std::int32_t width, height;
        Bytes expected;
    };
    const std::vector<Case> cases = {
        {"0 1 2 3", {0, 1, 2, 3}, 4, 1, {0x1B}},
        {"3 2 1 0", {3, 2, 1, 0}, 4, 1, {0xE4}},
        {"all dark", {3, 3, 3, 3}, 4, 1, {0xFF}},
        {"all light", {0, 0, 0, 0}, 4, 1, {0x00}},
        {"8 x 2 in row order",
         {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 1, 0, 0, 0},
         8,
         2,
         {0x01, 0x02, 0x03, 0x40}},
        // Widths that are not multiples of 4 pack as one stream.
        {"6 x 2 as a stream", {1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0}, 6, 2, {0x6C, 0x6C, 0x6C}},
        {"3 x 3 drops the last pixel", {1, 1, 1, 1, 2, 2, 2, 2, 3}, 3, 3, {0x55, 0xAA}},
    };
    for (const Case& c : cases) {
        Bytes packed(c.expected.size(), 0xEE);
        packPixels(c.levels, packed, c.width, c.height);
        EXPECT_EQ(packed, c.expected) << c.name;
    }
}

TEST(PackPixels, WritesNothingForEmptyOrNegativeSizes) {
    const Bytes levels(8, 3);
    for (auto [width, height] : {std::pair{0, 2}, {8, 0}, {8, -1}, {-8, -1}}) {
        Bytes packed(2, 0);
        packPixels(levels, packed, width, height);
        EXPECT_EQ(packed, Bytes(2, 0)) << width << "x" << height;
    }
}

TEST(PixelSteps, MatchTheirModelsAtAwkwardSizes) {
    testing::onBothPaths([] {
        std::mt19937 rng(7);
        for (int width : {1, 3, 7, 8, 15, 16, 17, 31, 33, 40, 321}) {
            for (int height : {1, 2, 7, 8, 9, 15, 16, 17, 33}) {
                Bytes pixels(static_cast<std::size_t>(3 * width * height));
                for (auto& byte : pixels) byte = static_cast<std::uint8_t>(rng());
                const Bytes grey = reference::grey(pixels, width, height);
                Bytes levels(grey.size());
                convert24To8(pixels, levels, width, height);
                ASSERT_TRUE(reference::sameBytes(levels, grey)) << width << "x" << height;

                // The same rows as a BMP lays them out, each padded to a multiple
                // of 4 bytes with filler, and no filler after the last row.
                const auto rowBytes = static_cast<std::size_t>(3 * width);
                const std::size_t stride = (rowBytes + 3) & ~std::size_t{3};
                Bytes padded(stride * static_cast<std::size_t>(height - 1) + rowBytes);
                for (auto& byte : padded) byte = static_cast<std::uint8_t>(rng());
                for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y)
                    std::copy_n(pixels.begin() + static_cast<std::ptrdiff_t>(y * rowBytes),
                                rowBytes, padded.begin() + static_cast<std::ptrdiff_t>(y * stride));
                Bytes fromPadded(grey.size(), 0xEE);
                convert24To8(padded, fromPadded, width, height, stride);
                ASSERT_TRUE(reference::sameBytes(fromPadded, grey))
                    << width << "x" << height << " stride " << stride;
                padded.pop_back();  // a buffer one byte short is left alone
                Bytes untouched(grey.size(), 0xEE);
                convert24To8(padded, untouched, width, height, stride);
                ASSERT_EQ(untouched, Bytes(grey.size(), 0xEE)) << width << "x" << height;

                Bytes ordered = grey, diffused = grey;
                orderedDither(ordered, width, height);
                diffuseDither(diffused, width, height);
                ASSERT_TRUE(reference::sameBytes(ordered, reference::ordered(grey, width, height)))
                    << width << "x" << height;
                ASSERT_TRUE(reference::sameBytes(diffused, reference::diffuse(grey, width, height)))
                    << width << "x" << height;

                Bytes packed(ordered.size() / 4);
                packPixels(ordered, packed, width, height);
                for (std::size_t k = 0; k < packed.size(); ++k) {
                    ASSERT_EQ(packed[k], ordered[4 * k] << 6 | ordered[4 * k + 1] << 4 |
                                             ordered[4 * k + 2] << 2 | ordered[4 * k + 3]);
                }
                // In place, over the level buffer's first quarter.
                Bytes inPlace = ordered;
                packPixels(inPlace, std::span(inPlace).first(packed.size()), width, height);
                ASSERT_EQ(Bytes(inPlace.begin(),
                                inPlace.begin() + static_cast<std::ptrdiff_t>(packed.size())),
                          packed)
                    << width << "x" << height;
            }
        }
    });
}

}  // namespace
}  // namespace bmp2zqi
