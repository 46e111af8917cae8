// SPDX-License-Identifier: MIT
// The front door's levels without the .zqi coding, and the writers of the
// output formats on the worked example of docs/OUTPUTS.md.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "codec.h"
#include "format/outputs.h"

namespace bmp2zqi {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Every grey along the pixels with a ripple, as red, green and blue.
Bytes rgbPicture(std::int32_t width, std::int32_t height) {
    const auto n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    Bytes rgb(3 * n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto grey = static_cast<std::uint8_t>((i * 255 / (n > 1 ? n - 1 : 1) + i * 37 % 23));
        rgb[3 * i] = grey;
        rgb[3 * i + 1] = static_cast<std::uint8_t>(grey ^ (i % 5));
        rgb[3 * i + 2] = static_cast<std::uint8_t>(255 - grey);
    }
    return rgb;
}

TEST(DitherPicture, GivesTheFrameThatEncodeCodesForEveryMethod) {
    const std::pair<std::int32_t, std::int32_t> sizes[] = {{1, 7}, {3, 5}, {321, 13}, {320, 240}};
    for (const DitherName& entry : kDitherNames) {
        for (const auto& [width, height] : sizes) {
            const Bytes rgb = rgbPicture(width, height);
            const Picture picture{rgb, width, height, 0, PixelFormat::kRgb};
            const EncodeOptions options{.dither = entry.method};
            const Dithered dithered = ditherPicture(picture, options);
            ASSERT_FALSE(dithered.error) << dithered.error.message;
            const Decoded decoded = decode(encode(picture, options).file);
            ASSERT_FALSE(decoded.error) << decoded.error.message;
            const std::string what = std::string(entry.name) + " " + std::to_string(width) + "x" +
                                     std::to_string(height);
            EXPECT_EQ(dithered.frame, decoded.frame) << what;
            ASSERT_EQ(dithered.levels.size(), rgb.size() / 3) << what;
            // The levels the frame holds are the decoded ones; the rest are
            // the picture's own, which only the padded formats keep.
            const std::size_t held = decoded.frame.size() * 4;
            EXPECT_EQ(Bytes(dithered.levels.begin(), dithered.levels.begin() + held),
                      Bytes(decoded.levels.begin(), decoded.levels.begin() + held))
                << what;
        }
    }
}

TEST(DitherPicture, TakesUpTo4096By4096WhereEncodeTakes76800Pixels) {
    struct Case {
        std::int32_t width, height;
        bool dithered, encoded;
    };
    const Case cases[] = {{320, 240, true, true},     {321, 240, true, false},
                          {800, 480, true, false},    {4096, 4096, true, false},
                          {4097, 4096, false, false}, {65535, 1, true, true},
                          {65536, 1, false, false},   {1, 65536, false, false}};
    for (const Case& c : cases) {
        const Bytes grey(static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height),
                         128);
        const Picture picture{grey, c.width, c.height, 0, PixelFormat::kGrey};
        const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height);
        const Dithered dithered = ditherPicture(picture, {.dither = DitherMethod::kBayer});
        EXPECT_EQ(!dithered.error, c.dithered) << what << ": " << dithered.error.message;
        if (dithered.error) {
            EXPECT_EQ(dithered.error.kind, Error::Kind::kTooManyPixels) << what;
        } else {
            EXPECT_EQ(dithered.levels.size(), grey.size()) << what;
        }
        const Encoded encoded = encode(picture, {.dither = DitherMethod::kBayer});
        EXPECT_EQ(!encoded.error, c.encoded) << what << ": " << encoded.error.message;
    }
}

// The worked example of docs/OUTPUTS.md: 3 x 2 pixels, levels 0 1 2 / 3 0 1.
const Bytes kExample = {0, 1, 2, 3, 0, 1};

TEST(OutputWriters, WriteTheWorkedExampleOfTheLayoutsPage) {
    EXPECT_EQ(epaperPlanes(kExample, 3, 2), (Bytes{0xDF, 0x7F, 0xBF, 0x5F}));
    EXPECT_EQ(epdiyPixels(kExample, 3, 2), (Bytes{0xAF, 0xF5, 0xF0, 0xFA}));
    EXPECT_EQ(lvglBinary(kExample, 3, 2, kLevelGreys),
              (Bytes{0x19, 0x08, 0x00, 0x00, 0x03, 0x00, 0x02, 0x00, 0x01, 0x00,
                     0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xAB, 0xAB, 0xAB, 0xFF,
                     0x55, 0x55, 0x55, 0xFF, 0x00, 0x00, 0x00, 0xFF, 0x18, 0xC4}));
}

TEST(OutputWriters, MakeCNamesFromFileNames) {
    // Each hostile stem becomes a name that neither C nor the headers own.
    const std::pair<std::string, std::string> cases[] = {
        {"photo", "photo"},
        {"my photo-1", "my_photo_1"},
        {"1st", "image_1st"},
        {"int", "image_int"},
        {"", "image"},
        {"caf\xc3\xa9", "caf"},
        {"\xc3\xbc"
         "ber",
         "ber"},
        {"_x9", "x9"},
        {"a--b", "a_b"},
        {"uint8_t", "image_uint8_t_image"},
        {"image_t", "image_t_image"},
        {"NULL", "image_NULL"},
        {"INT8_MAX", "image_INT8_MAX"},
        {"interior", "image_interior"},
        {"size", "image_size"},
        {"lv_image_dsc_t", "image_lv_image_dsc_t_image"},
        {"zqi_stream", "image_zqi_stream"},
        {"and", "image_and"},
        {"PORTB", "image_PORTB"},
        {"strlen_P", "strlen_P_image"},
    };
    for (const auto& [stem, name] : cases) {
        EXPECT_EQ(cIdentifierFor(stem), name) << stem;
        EXPECT_EQ(cNameProblem(cIdentifierFor(stem)), "") << stem;
    }
}

TEST(OutputWriters, RefuseCNamesThatClash) {
    // (name, what the reason says)
    const std::pair<std::string, std::string> cases[] = {
        {"", "start with a letter"},
        {"9a", "start with a letter"},
        {"a-b", "other than letters"},
        {"static", "keyword"},
        {"class", "keyword"},
        {"xor", "keyword"},
        {"_logo", "reserved for the compiler"},
        {"my__logo", "reserved for the compiler"},
        {"size_t", "_t"},
        {"uint8_t", "_t"},
        {"NULL", "C library"},
        {"PROGMEM", "C library"},
        {"INT8_MAX", "<stdint.h>"},
        {"uint64_c", "<stdint.h>"},
        {"ptrdiff", "PTRDIFF_WIDTH"},
        {"logo_", "logo__map"},
        {"lv_logo", "LVGL"},
        {"ZQI_MAX_PIXELS", "zqi.h"},
        {"PORTB", "capitals"},
        {"SREG2", "capitals"},
        {"strlen_P", "avr-libc"},
        {"PRIu8", "<inttypes.h>"},
        {"SCNxPTR", "<inttypes.h>"},
    };
    for (const auto& [name, reason] : cases)
        EXPECT_NE(cNameProblem(name).find(reason), std::string::npos)
            << name << ": " << cNameProblem(name);
    for (const std::string fine :
         {"logo", "Logo2", "image_uint8_t_image", "size_image", "sizes", "Prize", "Port_B"})
        EXPECT_EQ(cNameProblem(fine), "") << fine;
}

// The table's facts about each format, held to what its writer does rather
// than restated: a format holds a .zqi when its bytes change with the .zqi
// and with nothing else, takes a C name when they change with the name, and
// holds the packed frame when a pixel past the frame's last whole byte is
// lost.
TEST(OutputFormats, EachRowsFactsAreWhatItsWriterDoes) {
    constexpr std::int32_t kWidth = 5;
    constexpr std::int32_t kHeight = 3;
    const Bytes levels = {0, 1, 2, 3, 0, 1, 2, 3, 3, 2, 1, 0, 0, 1, 2};
    Bytes otherLast = levels;
    otherLast.back() = 3;
    const Bytes frame = {0x1B, 0x1B, 0xE4};  // the first 12 levels, four to a byte
    const Bytes zqi = {'z', 'q', 'i', 'm', 1, 2, 3};
    const Bytes otherZqi = {'z', 'q', 'i', 'm', 9, 9, 9};
    const auto make = [&](const OutputFormatInfo& format, const Bytes& pixels, const Bytes& file,
                          std::string_view name) {
        return format.write({.levels = pixels,
                             .frame = frame,
                             .zqi = file,
                             .coding = "RLE",
                             .width = kWidth,
                             .height = kHeight,
                             .greys = {255, 170, 85, 0},
                             .name = name});
    };
    for (const OutputFormatInfo& format : outputFormats()) {
        SCOPED_TRACE(std::string(format.name));
        const Bytes made = make(format, levels, zqi, "one");
        ASSERT_FALSE(made.empty());
        EXPECT_EQ(make(format, levels, otherZqi, "one") != made, format.is.holdsZqi);
        EXPECT_EQ(make(format, levels, zqi, "two") != made, format.is.takesName);
        // A format holding a .zqi reads no pixels itself.
        if (!format.is.holdsZqi) {
            EXPECT_EQ(make(format, otherLast, zqi, "one") == made, format.is.packed);
        }
        EXPECT_EQ(formatNamed(format.name), &format);
        EXPECT_EQ(&formatInfo(format.format), &format);
        EXPECT_EQ(format.extension.front(), '.');
        EXPECT_FALSE(format.mime.empty());
        EXPECT_FALSE(format.label.empty());
    }
}

TEST(OutputFormats, AnExtensionNamesOneFormatInAnyCaseAndAnUnknownOneNone) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {".zqi", "zqi"},     {".PNG", "png"},       {".h", "c"},      {".H", "c"},
        {".raw", "raw"},     {".planes", "planes"}, {".bin", "lvgl"}, {".c", "lvgl-c"},
        {".Epdiy", "epdiy"}, {".jpg", ""},          {".txt", ""},     {"", ""},
        {"png", ""},         {".png.gz", ""},       {".zq", ""},
    };
    for (const auto& [extension, name] : cases) {
        const OutputFormatInfo* format = formatOfExtension(extension);
        EXPECT_EQ(format != nullptr ? format->name : "", name) << extension;
    }
    EXPECT_EQ(formatNamed("lvgl --lvgl-c"), nullptr);
    EXPECT_EQ(formatNamed("PNG"), nullptr);
}

// The man page lists the formats of --format and the extensions zqi serve
// takes; both lists are held to the table.
TEST(OutputFormats, TheManPageListsTheTablesFormatsAndExtensions) {
    std::ifstream file(MAN_PAGE);
    ASSERT_TRUE(file) << MAN_PAGE;
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    // The bold words (".B x", ".BR x ,", ".RB ( x ,") after the line holding `from` to the
    // first line holding `to`, with the man page's \- as -.
    const auto boldWords = [&lines](std::string_view from, std::string_view to) {
        std::vector<std::string> words;
        bool inside = false;
        for (const std::string& line : lines) {
            if (!inside) {
                inside = line.find(from) != std::string::npos;
                continue;
            }
            if (line.find(to) != std::string::npos) break;
            // ".RB ( .zqi ," opens a list in brackets.
            const std::size_t at = line.starts_with(".B ")      ? 3
                                   : line.starts_with(".BR ")   ? 4
                                   : line.starts_with(".RB ( ") ? 6
                                                                : 0;
            if (at == 0) continue;
            std::string word = line.substr(at);
            word = word.substr(0, word.find(' '));
            for (std::size_t dash; (dash = word.find("\\-")) != std::string::npos;)
                word.erase(dash, 1);
            words.push_back(word);
        }
        return words;
    };
    std::vector<std::string> names;
    std::vector<std::string> extensions;
    for (const OutputFormatInfo& format : outputFormats()) {
        names.emplace_back(format.name);
        if (format.is.byExtension) extensions.emplace_back(format.extension);
    }
    EXPECT_EQ(boldWords(".BI \\-\\-format \" name\"", "Without it"), names);
    EXPECT_EQ(boldWords("names, as encode names its outputs", "with the server's options"),
              extensions);
}

}  // namespace
}  // namespace bmp2zqi
