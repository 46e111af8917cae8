// SPDX-License-Identifier: MIT
// The colour panels' frames and the indexed PNG, each read back by a reader
// written from the layouts as docs/OUTPUTS.md gives them (and, for the PNG,
// from the W3C PNG standard: chunks, zlib data, a filter byte a row, indices
// packed from the top bits), not from the writers.
#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "io/indexed_png.h"
#include "pixels/ink_frames.h"
#include "pixels/palette.h"

namespace bmp2zqi {
namespace {

// Every ink of the palette in turn, over a picture of odd width so that the
// rows need padding.
std::vector<std::uint8_t> everyInk(const Palette& palette, std::int32_t width,
                                   std::int32_t height) {
    std::vector<std::uint8_t> indices;
    for (std::int32_t i = 0; i < width * height; ++i)
        indices.push_back(static_cast<std::uint8_t>((i * 7 + i / 5) % palette.inks.size()));
    return indices;
}

// docs/OUTPUTS.md, "Colour frames": pixel (x, y)'s code.
int codeAt(const std::vector<std::uint8_t>& frame, InkLayout layout, std::int32_t width,
           std::int32_t height, std::int32_t x, std::int32_t y) {
    switch (layout) {
        case InkLayout::kNibbles: {
            const std::uint8_t byte =
                frame[static_cast<std::size_t>(y * ((width + 1) / 2) + x / 2)];
            return x % 2 == 0 ? byte >> 4 : byte & 15;
        }
        case InkLayout::kCrumbs:
        case InkLayout::kLevels: {
            const std::uint8_t byte =
                frame[static_cast<std::size_t>(y * ((width + 3) / 4) + x / 4)];
            return (byte >> (6 - 2 * (x % 4))) & 3;
        }
        case InkLayout::kPlanes: {
            const std::int32_t row = (width + 7) / 8;
            const auto bit = [&](std::size_t plane) {
                return (frame[plane * static_cast<std::size_t>(row * height) +
                              static_cast<std::size_t>(y * row + x / 8)] >>
                        (7 - x % 8)) &
                       1;
            };
            const int black = bit(0), colour = bit(1);
            EXPECT_TRUE(black == 1 || colour == 1) << "a pixel both black and the colour";
            return black == 0 ? 1 : colour == 0 ? 2 : 0;
        }
    }
    return -1;
}

TEST(InkFrames, EachLayoutReadsBackAsItsDriversCodes) {
    constexpr std::int32_t kWidth = 13, kHeight = 3;
    struct Case {
        const char* palette;
        std::size_t bytes;
    };
    const Case cases[] = {
        {"spectra6", 7 * 3}, {"acep7", 7 * 3},   {"bwry", 4 * 3},
        {"grey4", 4 * 3},    {"bwr", 2 * 2 * 3}, {"bwy", 2 * 2 * 3},
    };
    for (const Case& c : cases) {
        const Palette& palette = *findPalette(c.palette);
        const std::vector<std::uint8_t> indices = everyInk(palette, kWidth, kHeight);
        const std::vector<std::uint8_t> frame = inkFrame(indices, kWidth, kHeight, palette);
        ASSERT_EQ(frame.size(), c.bytes) << c.palette;
        for (std::int32_t y = 0; y < kHeight; ++y)
            for (std::int32_t x = 0; x < kWidth; ++x)
                EXPECT_EQ(codeAt(frame, palette.layout, kWidth, kHeight, x, y),
                          palette.inks[indices[static_cast<std::size_t>(y * kWidth + x)]].code)
                    << c.palette << " " << x << "," << y;
    }
}

TEST(InkFrames, RowsArePaddedWithWhite) {
    // One black pixel a row: the rest of the byte is white's code (1 bits in
    // both planes).
    struct Case {
        const char* palette;
        std::vector<std::uint8_t> frame;
    };
    const Case cases[] = {
        {"spectra6", {0x01}},  // black 0, white 1
        {"acep7", {0x01}},
        {"bwry", {0x15}},       // 00 01 01 01
        {"bwr", {0x7F, 0xFF}},  // black plane, colour plane
    };
    for (const Case& c : cases) {
        const Palette& palette = *findPalette(c.palette);
        ASSERT_EQ(palette.inks[0].name, "black");
        EXPECT_EQ(inkFrame(std::vector<std::uint8_t>{0}, 1, 1, palette), c.frame) << c.palette;
    }
}

TEST(ZqiRefusal, ColourPalettesAreRefusedWithTheReason) {
    EXPECT_EQ(zqiRefusal(*findPalette("grey4")), "");
    EXPECT_EQ(zqiRefusal(*findPalette("bw")), "");
    for (const char* name : {"bwr", "bwy", "bwry", "spectra6", "acep7"}) {
        const std::string why = zqiRefusal(*findPalette(name));
        EXPECT_NE(why.find("has colours"), std::string::npos) << why;
        EXPECT_NE(why.find(name), std::string::npos) << why;
    }
    // Greys that are not the level table's cannot be stored either.
    const ParsedPalette greys = parsePalette("#000000,#808080,#FFFFFF");
    EXPECT_NE(zqiRefusal(greys.palette).find("other greys"), std::string::npos);
}

struct ReadPng {
    int depth = 0, colourType = 0;
    std::vector<std::array<std::uint8_t, 3>> plte;
    std::vector<std::uint8_t> indices;
};

std::uint32_t bigEndian(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

ReadPng readPng(const std::vector<std::uint8_t>& bytes) {
    ReadPng png;
    static const std::uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    EXPECT_EQ(std::memcmp(bytes.data(), kSignature, 8), 0);
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> zdata;
    for (std::size_t at = 8; at + 12 <= bytes.size();) {
        const std::uint32_t length = bigEndian(&bytes[at]);
        const std::string type(bytes.begin() + static_cast<std::ptrdiff_t>(at + 4),
                               bytes.begin() + static_cast<std::ptrdiff_t>(at + 8));
        const std::uint8_t* data = &bytes[at + 8];
        EXPECT_EQ(crc32(crc32(0, &bytes[at + 4], 4), data, length), bigEndian(data + length));
        if (type == "IHDR") {
            width = bigEndian(data);
            height = bigEndian(data + 4);
            png.depth = data[8];
            png.colourType = data[9];
        } else if (type == "PLTE") {
            for (std::uint32_t i = 0; i < length; i += 3)
                png.plte.push_back({data[i], data[i + 1], data[i + 2]});
        } else if (type == "IDAT") {
            zdata.insert(zdata.end(), data, data + length);
        }
        at += 12 + length;
    }
    const std::size_t rowBytes = (width * static_cast<std::uint32_t>(png.depth) + 7) / 8;
    std::vector<std::uint8_t> raw((rowBytes + 1) * height);
    uLongf size = raw.size();
    EXPECT_EQ(uncompress(raw.data(), &size, zdata.data(), zdata.size()), Z_OK);
    EXPECT_EQ(size, raw.size());
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = &raw[y * (rowBytes + 1)];
        EXPECT_EQ(row[0], 0) << "this reader takes unfiltered rows only";
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint32_t bit = x * static_cast<std::uint32_t>(png.depth);
            const int shift = 8 - png.depth - static_cast<int>(bit % 8);
            png.indices.push_back(
                static_cast<std::uint8_t>((row[1 + bit / 8] >> shift) & ((1 << png.depth) - 1)));
        }
    }
    return png;
}

TEST(IndexedPng, TheSmallestDepthThatHoldsThePalette) {
    constexpr std::int32_t kWidth = 11, kHeight = 4;
    for (const Palette& palette : builtinPalettes()) {
        const std::vector<std::uint8_t> indices = everyInk(palette, kWidth, kHeight);
        std::vector<std::array<std::uint8_t, 3>> colours;
        for (const Rgb& c : palette.colours(true)) colours.push_back({c.r, c.g, c.b});
        const EncodedFile file = indexedPng(indices, kWidth, kHeight, colours);
        ASSERT_FALSE(file.error) << file.error.message;
        const ReadPng png = readPng(file.bytes);
        EXPECT_EQ(png.colourType, 3);
        EXPECT_EQ(png.depth, palette.inks.size() <= 2   ? 1
                             : palette.inks.size() <= 4 ? 2
                                                        : 4)
            << palette.name;
        EXPECT_EQ(png.plte, colours) << palette.name;
        EXPECT_EQ(png.indices, indices) << palette.name;
    }
    const std::array<std::uint8_t, 3> black = {0, 0, 0};
    EXPECT_TRUE(indexedPng(std::vector<std::uint8_t>{1}, 1, 1, std::span(&black, 1)).error);
}

}  // namespace
}  // namespace bmp2zqi
