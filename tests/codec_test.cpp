// SPDX-License-Identifier: MIT
// The front door: the same bytes as the converter's own pipeline, whatever
// the pixel layout, and clear error values instead of exceptions.
#include "codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>

#include "pictures.h"
#include "pixels/utils.h"
#include "programs/bmp2zqi.h"

namespace bmp2zqi {
namespace {

using Bytes = std::vector<std::uint8_t>;

// What the converter writes for BMP pixels (bottom-up BGR), computed in-process.
Bytes converterBytes(const Bytes& bgr, std::int32_t width, std::int32_t height, Dithering mode) {
    std::FILE* console = std::fopen("/dev/null", "w");
    const Conversion conversion = convertPicture(bgr, width, height, mode, console);
    std::fclose(console);
    const Selection& chosen = conversion.selection;
    const Myzqiheader header =
        buildHeader(width, height, chosen.method, conversion.fill, chosen.size);
    Bytes file(sizeof header + chosen.payload.size());
    std::memcpy(file.data(), &header, sizeof header);
    std::copy(chosen.payload.begin(), chosen.payload.end(), file.begin() + sizeof header);
    return file;
}

// The same pixels top-down in `format`, each row followed by `gap` spare bytes.
Bytes layout(const Bytes& bgr, std::int32_t width, std::int32_t height, PixelFormat format,
             std::size_t gap) {
    Bytes out;
    for (std::int32_t y = height - 1; y >= 0; --y) {
        for (std::int32_t x = 0; x < width; ++x) {
            const std::uint8_t* p = &bgr[3 * static_cast<std::size_t>(y * width + x)];
            if (format == PixelFormat::kGrey) {
                out.push_back(static_cast<std::uint8_t>((p[0] + p[1] + p[2]) / 3));
            } else {
                out.insert(out.end(), {p[2], p[1], p[0]});
                if (format == PixelFormat::kRgba) out.push_back(255);
            }
        }
        out.insert(out.end(), gap, 0xEE);
    }
    return out;
}

struct Size {
    std::int32_t width, height;
};
constexpr Size kSizes[] = {{320, 240}, {1, 1}, {3, 1}, {7, 13}, {641, 119}, {65535, 1}, {1, 1000}};
constexpr std::pair<DitherMethod, Dithering> kModes[] = {{DitherMethod::kOrdered, kOrdered},
                                                         {DitherMethod::kDiffuse, kDiffuse},
                                                         {DitherMethod::kNone, kNoDither}};

TEST(Encode, GivesTheConvertersBytesForEveryLayoutAndMode) {
    std::uint32_t seed = 1;
    for (const Size size : kSizes) {
        const Bytes bgr = pictures::photo(size.width, size.height, seed++);
        for (const auto& [method, mode] : kModes) {
            const Bytes expected = converterBytes(bgr, size.width, size.height, mode);
            for (const PixelFormat format :
                 {PixelFormat::kRgb, PixelFormat::kRgba, PixelFormat::kGrey}) {
                for (const std::size_t gap : {std::size_t{0}, std::size_t{5}}) {
                    const Bytes pixels = layout(bgr, size.width, size.height, format, gap);
                    const std::size_t stride = gap == 0 ? 0
                                                        : static_cast<std::size_t>(size.width) *
                                                                  static_cast<std::size_t>(format) +
                                                              gap;
                    const Encoded encoded =
                        encode({pixels, size.width, size.height, stride, format}, {method});
                    ASSERT_FALSE(encoded.error) << encoded.error.message;
                    EXPECT_EQ(encoded.file, expected)
                        << size.width << "x" << size.height << " " << ditherName(method)
                        << " format " << static_cast<int>(format) << " gap " << gap;
                }
            }
        }
    }
}

TEST(Encode, TransparentPixelsLieOverTheBackground) {
    // Half-transparent black over white is the grey 128 (rounded), fully
    // transparent is the background itself.
    const Bytes rgba = {0, 0, 0, 128, 10, 20, 30, 0, 0, 0, 0, 255, 200, 200, 200, 255};
    const Bytes grey = greyValues({rgba, 4, 1, 0, PixelFormat::kRgba}, 255);
    EXPECT_EQ(grey, (Bytes{127, 255, 0, 200}));
    EXPECT_EQ(greyValues({rgba, 4, 1, 0, PixelFormat::kRgba}, 0), (Bytes{0, 0, 0, 200}));
    const Encoded onWhite = encode({rgba, 4, 1, 0, PixelFormat::kRgba}, {DitherMethod::kNone});
    const Encoded asGrey = encode({grey, 4, 1, 0, PixelFormat::kGrey}, {DitherMethod::kNone});
    EXPECT_EQ(onWhite.file, asGrey.file);
}

TEST(Encode, Bmp24IsReadBackByTheConverterAsTheSamePicture) {
    for (const Size size : {Size{5, 3}, Size{320, 240}, Size{2, 9}}) {
        const Bytes bgr = pictures::noise(size.width, size.height, 7);
        const Bytes rgba = layout(bgr, size.width, size.height, PixelFormat::kRgba, 3);
        const Picture picture{rgba, size.width, size.height,
                              static_cast<std::size_t>(size.width) * 4 + 3, PixelFormat::kRgba};
        Bytes bmp = bmp24(picture);
        std::FILE* in = fmemopen(bmp.data(), bmp.size(), "rb");
        std::FILE* console = std::fopen("/dev/null", "w");
        const Bitmap bitmap = readBitmap(in, "x.bmp", console);
        std::fclose(in);
        std::fclose(console);
        ASSERT_FALSE(bitmap.refused);
        Bytes rows;  // without the row filler
        for (std::int32_t y = 0; y < size.height; ++y) {
            const auto row = bitmap.pixels().subspan(static_cast<std::size_t>(y) * bitmap.stride,
                                                     static_cast<std::size_t>(size.width) * 3);
            rows.insert(rows.end(), row.begin(), row.end());
        }
        EXPECT_EQ(rows, bgr);
        EXPECT_EQ(converterBytes(bgr, size.width, size.height, kDiffuse),
                  encode(picture, {DitherMethod::kDiffuse}).file);
    }
}

TEST(Encode, RefusesWhatIsNotAPictureWithAKindAndAMessage) {
    const Bytes pixels(1000, 0x80);
    struct Case {
        const char* name;
        Picture picture;
        Error::Kind kind;
        const char* message;
    };
    using K = Error::Kind;
    const Case cases[] = {
        {"no width", {pixels, 0, 5}, K::kInvalidPicture, "the picture has no pixels"},
        {"negative height", {pixels, 5, -1}, K::kInvalidPicture, "the picture has no pixels"},
        {"above the pixel limit",
         {pixels, 321, 240},
         K::kTooManyPixels,
         "321 x 240 is more than 76800 pixels"},
        {"side above 16 bits",
         {Bytes(65536), 65536, 1, 0, PixelFormat::kGrey},
         K::kTooManyPixels,
         "65536 x 1 has a side longer than 65535 pixels"},
        {"buffer one byte short",
         {Bytes(3 * 4 * 4 - 1), 4, 4},
         K::kInvalidPicture,
         "the pixel buffer is shorter than the picture"},
        {"stride inside a row",
         {pixels, 10, 2, 29},
         K::kInvalidPicture,
         "the row stride is shorter than a row"},
        {"stride past the buffer",
         {pixels, 2, 2, 999},
         K::kInvalidPicture,
         "the pixel buffer is shorter than the picture"},
        {"unknown layout",
         {pixels, 2, 2, 0, static_cast<PixelFormat>(2)},
         K::kInvalidPicture,
         "unknown pixel format"},
    };
    for (const Case& c : cases) {
        const Encoded encoded = encode(c.picture);
        EXPECT_EQ(encoded.error.kind, c.kind) << c.name;
        EXPECT_EQ(encoded.error.message, c.message) << c.name;
        EXPECT_TRUE(encoded.file.empty()) << c.name;
    }
    // The last row needs only its own bytes, not a whole stride.
    EXPECT_FALSE(encode({Bytes(30 + 6), 2, 2, 30}).error);
    EXPECT_TRUE(encode({Bytes(30 + 5), 2, 2, 30}).error);
}

// A value of `option` within its range that is not its default, in the first
// slot, the others kept (four greys stay in order of light: the first, the
// lightest, is changed to the lightest grey not among them).
OptionValues changed(const OptionInfo& option) {
    OptionValues values = option.defaults;
    // A pair's first value at its least keeps the product of the two within bounds.
    if (option.kind == OptionKind::kPair) {
        values[0] = option.min;
        return values;
    }
    for (std::int32_t v = option.max; v >= option.min; --v) {
        if (std::find(values.begin(), values.begin() + option.count(), v) ==
            values.begin() + option.count()) {
            values[0] = v;
            return values;
        }
    }
    ADD_FAILURE() << option.name << " has no value but its defaults";
    return values;
}

// Each entry of the table of options is the rule encode() keeps: a method
// takes a value other than the default exactly when the table says so, the
// range ends are taken and one step beyond them is refused.
TEST(Encode, ChecksEveryOptionAsTheTableOfOptionsSays) {
    const Bytes pixels = pictures::photo(8, 4);
    const Picture picture{pixels, 8, 4};
    ASSERT_FALSE(kOptionTable.empty());
    for (const OptionInfo& option : kOptionTable) {
        const std::string name(option.name);
        ASSERT_EQ(findOption(option.name), &option) << name;
        for (const DitherName& method : kDitherNames) {
            const std::string what = name + " with " + std::string(method.name);
            EncodeOptions options{.dither = method.method};
            // The method option names the method itself; it is taken by all.
            if (option.kind != OptionKind::kMethod) option.set(options, changed(option));
            const Encoded encoded = encode(picture, options);
            if (takes(option, method.method)) {
                EXPECT_FALSE(encoded.error) << what << ": " << encoded.error.message;
            } else {
                EXPECT_EQ(encoded.error.kind, Error::Kind::kInvalidOptions) << what;
                EXPECT_NE(encoded.error.message.find(option.subject), std::string::npos) << what;
            }
            for (std::size_t slot = 0; slot < option.count(); ++slot) {
                for (const std::int32_t beyond : {option.min - 1, option.max + 1}) {
                    OptionValues values = option.defaults;
                    values[slot] = beyond;
                    EXPECT_EQ(checkOption(option, method.method, values).kind,
                              Error::Kind::kInvalidOptions)
                        << what << " at " << beyond;
                    // encode() refuses it too wherever EncodeOptions can hold it.
                    EncodeOptions out{.dither = method.method};
                    if (option.kind == OptionKind::kMethod) continue;
                    option.set(out, values);
                    if (option.get(out) != values) continue;
                    EXPECT_EQ(encode(picture, out).error.kind, Error::Kind::kInvalidOptions)
                        << what << " at " << beyond;
                }
            }
            if (!takes(option, method.method) || option.count() > 1) continue;
            for (const std::int32_t end : {option.min, option.max}) {
                EXPECT_FALSE(checkOption(option, method.method, {end})) << what << " at " << end;
            }
        }
    }
    // Four greys must be in order of light, darker and darker or, on an
    // inverted panel, lighter and lighter.
    const OptionInfo& levels = *findOption("levels");
    const std::pair<OptionValues, bool> greys[] = {
        {{255, 85, 85, 0}, false},  {{255, 151, 206, 0}, false}, {{255, 171, 85, 90}, false},
        {{171, 255, 85, 0}, false}, {{0, 85, 171, 255}, true},   {{200, 150, 70, 15}, true},
        {{10, 90, 80, 240}, false},
    };
    for (const auto& [values, taken] : greys) {
        EXPECT_EQ(!checkOption(levels, DitherMethod::kBayer, values), taken)
            << ::testing::PrintToString(values);
    }
}

TEST(Decode, GivesBackTheFrameAndOneLevelPerPixel) {
    std::mt19937 random(3);
    for (const Size size : {Size{320, 240}, Size{7, 3}, Size{1, 3}, Size{13, 1}}) {
        Bytes levels(static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height));
        for (auto& level : levels) level = static_cast<std::uint8_t>(random() % 4);
        // Level greys come through plain quantisation as the same levels.
        Bytes grey;
        for (const std::uint8_t level : levels) grey.push_back(levelTable[level]);
        const Encoded encoded =
            encode({grey, size.width, size.height, 0, PixelFormat::kGrey}, {DitherMethod::kNone});
        ASSERT_FALSE(encoded.error);
        const Decoded decoded = decode(encoded.file);
        ASSERT_FALSE(decoded.error) << decoded.error.message;
        EXPECT_EQ(decoded.width, size.width);
        EXPECT_EQ(decoded.height, size.height);
        EXPECT_EQ(decoded.method, encoded.method);
        EXPECT_EQ(decoded.fill, encoded.fill);
        EXPECT_EQ(decoded.payloadSize, encoded.payloadSize);
        const std::size_t held = levels.size() / 4 * 4;
        std::array<std::int64_t, 4> counts{};
        for (std::size_t i = 0; i < levels.size(); ++i) {
            const std::uint8_t expected = i < held ? levels[i] : 0;
            ASSERT_EQ(decoded.levels[i], expected) << i;
            if (i < held) ++counts[levels[i]];
        }
        EXPECT_EQ(decoded.levelCounts, counts);
    }
}

TEST(Decode, ADamagedFileIsAnErrorValue) {
    const Bytes grey(16, 0);
    Bytes file = encode({grey, 4, 4, 0, PixelFormat::kGrey}).file;
    file[0] = 'x';
    const Decoded decoded = decode(file);
    EXPECT_EQ(decoded.error.kind, Error::Kind::kBadFile);
    EXPECT_NE(decoded.error.message.find("offset 0"), std::string::npos) << decoded.error.message;
    EXPECT_EQ(decode({}).error.kind, Error::Kind::kBadFile);
}

}  // namespace
}  // namespace bmp2zqi
