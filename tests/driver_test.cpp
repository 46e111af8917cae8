// SPDX-License-Identifier: MIT
// The driver's pieces, called in-process.
#include "programs/bmp2zqi.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "format/zq1.h"
#include "format/zqi_reader.h"
#include "pictures.h"
#include "programs/bmp2zqi_internal.h"

namespace bmp2zqi {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A FILE* whose text can be read back.
struct Console {
    char* buffer = nullptr;
    std::size_t length = 0;
    std::FILE* file = open_memstream(&buffer, &length);
    ~Console() {
        std::fclose(file);
        std::free(buffer);
    }
    std::string text() {
        std::fflush(file);
        return std::string(buffer, length);
    }
};

TEST(MostCommonByte, LowestValueWinsATie) {
    const std::pair<Bytes, std::uint8_t> cases[] = {
        {{0x05, 0x05, 0x03, 0x03, 0x07}, 0x03},
        {{0x55, 0xAA, 0x55, 0xAA}, 0x55},
        {{0xFF, 0xFF, 0x00}, 0xFF},
        {{0xC3}, 0xC3},
        {{}, 0x00},
        {{0x01, 0x02, 0x02, 0x01, 0x00}, 0x01},
    };
    for (const auto& [buffer, expected] : cases) EXPECT_EQ(mostCommonByte(buffer), expected);
}

TEST(BuildHeader, BigEndianLow16BitsAndZeroPadding) {
    struct Case {
        std::int32_t width, height;
        Method method;
        std::uint8_t fill;
        std::int32_t size;
        Bytes expected;
    };
    const Case cases[] = {
        {320, 200, kRle, 0x55, 1234, {'z', 'q', 'i',  'm',  0x01, 0x40, 0x00, 0xC8, 'z',  'q',
                                      'd', '1', 0x00, 0x01, 0x55, 0,    0,    0,    0x04, 0xD2}},
        {40000, 1, kDelta2, 0xFF, 19200, {'z',  'q', 'i', 'm', 0x9C, 0x40, 0x00,
                                          0x01, 'z', 'q', 'd', '1',  0x00, 0x03,
                                          0xFF, 0,   0,   0,   0x4B, 0x00}},
        {76800, 1, kRaw, 0x00, 0, {'z', 'q', 'i',  'm',  0x2C, 0x00, 0x00, 0x01, 'z',  'q',
                                   'd', '1', 0x00, 0x00, 0x00, 0,    0,    0,    0x00, 0x00}},
    };
    for (const Case& c : cases) {
        const Myzqiheader header = buildHeader(c.width, c.height, c.method, c.fill, c.size);
        EXPECT_EQ(zqiFile(header, {}), c.expected) << c.width;
        Bytes withPayload = c.expected;
        withPayload.insert(withPayload.end(), {1, 2, 3});
        EXPECT_EQ(zqiFile(header, Bytes{1, 2, 3}), withPayload) << c.width;
    }
}

TEST(OutputName, AppendsWithoutStripping) {
    const std::pair<const char*, const char*> cases[] = {
        {"photo.bmp", "photo.bmp.zqi"},
        {"photo", "photo.zqi"},
        {"pics.old\\photo.bmp", "pics.old\\photo.bmp.zqi"},
        {"photo.", "photo..zqi"},
        {"PHOTO.BMP", "PHOTO.BMP.zqi"},
        {"dir/sub/p.bmp", "dir/sub/p.bmp.zqi"},
    };
    for (const auto& [input, output] : cases) EXPECT_EQ(outputName(input), output);
}

TEST(SelectMethod, OrderAndTieBreaks) {
    struct Case {
        const char* name;
        Bytes frame;
        std::int32_t width, height;
        Method method;
        std::string sizeLine;
    };
    const std::vector<Case> cases = {
        {"16000 equal bytes", Bytes(16000, 0x00), 320, 200, kDelta2, "+ Delta 2 Size:126"},
        {"one byte: raw wins the tie", {0x6C}, 2, 2, kRaw, "+ RAW Size:1"},
        {"delta 1 beats rle, delta 2 only ties",
         {0x10, 0x10, 0x10, 0x20},
         16,
         1,
         kDelta1,
         "+ Delta 1 Size:3"},
        {"empty frame", {}, 1, 3, kRaw, "+ RAW Size:0"},
    };
    for (const Case& c : cases) {
        PreviousFrame previous;
        setPreviousFrame(previous, Bytes(c.frame.size(), mostCommonByte(c.frame)));
        Console console;
        const Selection chosen = selectMethod(previous, c.frame, c.width, c.height, console.file);
        EXPECT_EQ(chosen.method, c.method) << c.name;
        EXPECT_EQ(chosen.payload.size(), static_cast<std::size_t>(chosen.size)) << c.name;
        EXPECT_EQ(console.text(), "Compression: \n" + c.sizeLine + "\n") << c.name;
        Bytes decoded(c.frame.size());
        EXPECT_FALSE(decodePayload(chosen.method, chosen.payload,
                                   Bytes(c.frame.size(), mostCommonByte(c.frame)), decoded))
            << c.name;
        EXPECT_EQ(decoded, c.frame) << c.name;
    }
}

TEST(SelectMethod, EstimatesAbove32767AreComparedInFull) {
    // No two neighbours equal: RLE and Delta 1 both take 38400 bytes, which as
    // a 16-bit value would be negative and win.
    Bytes frame(19200);
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i % 3);
    PreviousFrame previous;
    setPreviousFrame(previous, Bytes(frame.size(), 0));
    EXPECT_EQ(rleSize(previous, frame), 38400);
    Console console;
    const Selection chosen = selectMethod(previous, frame, 320, 240, console.file);
    EXPECT_EQ(chosen.method, kRaw);
    EXPECT_EQ(chosen.size, 19200);
}

TEST(SelectMethod, FailsLoudlyWhenAnEstimateAndItsCoderDisagree) {
    // Delta 1 wins for this frame by 3 bytes (9 against 12 for the others);
    // its estimate is then made one byte too large (the coder would leave a
    // byte unwritten) or too small (the coder would not fit).
    const Bytes frame = {0x10, 0x10, 0x20, 0x20, 0x10, 0x10, 0x20, 0x20, 0x10, 0x10, 0x20, 0x20};
    for (const int error : {+1, -1}) {
        static int skew;
        skew = error;
        Coding codings[4] = {kCodings[0], kCodings[1], kCodings[2], kCodings[3]};
        codings[kDelta1].estimate = [](const PreviousFrame& previous,
                                       std::span<const std::uint8_t> f) {
            return delta1Size(previous, f) + skew;
        };
        PreviousFrame previous;
        setPreviousFrame(previous, Bytes(frame.size(), 0x10));
        Console console;
        EXPECT_THROW(selectAmong(codings, previous, frame, 48, 1, console.file), std::logic_error)
            << error;
        EXPECT_EQ(console.text(),
                  "Compression: \n+ Delta 1 Size:" + std::to_string(9 + error) + "\n");
    }
    // The table the converter uses agrees with itself.
    PreviousFrame previous;
    setPreviousFrame(previous, Bytes(frame.size(), 0x10));
    Bytes out(9);
    EXPECT_FALSE(codeFrame(previous, kDelta1, frame, out));
    Bytes tooLong(10);
    setPreviousFrame(previous, Bytes(frame.size(), 0x10));
    const Error broken = codeFrame(previous, kDelta1, frame, tooLong);
    EXPECT_EQ(broken.kind, Error::Kind::kBroken);
    EXPECT_EQ(broken.message, "the coder of method 2 wrote 9 bytes where its estimate gave 10");
}

TEST(ConvertPicture, RefusesAPixelBufferShorterThanThePicture) {
    Console console;
    const Bytes pixels(3 * 16 - 1, 0);
    EXPECT_THROW(convertPicture(pixels, 4, 4, kOrdered, console.file), std::invalid_argument);
    EXPECT_THROW(convertPicture(Bytes(48), 4, 4, static_cast<Dithering>(3), console.file),
                 std::invalid_argument);
    EXPECT_EQ(convertPicture(Bytes(48), 4, 4, kNoDither, console.file).selection.size, 1);
}

TEST(ReadBitmap, TakesTheHeadersAtFaceValue) {
    // No "BM" signature: still read, since only four info fields count.
    Bytes file = pictures::makeBmp(4, 1, pictures::flat(4, 1, 200));
    file[0] = 'X';
    file[1] = 'Y';
    std::FILE* in = fmemopen(file.data(), file.size(), "rb");
    Console console;
    const Bitmap bitmap = readBitmap(in, "x.bmp", console.file);
    std::fclose(in);
    EXPECT_FALSE(bitmap.refused);
    EXPECT_EQ(Bytes(bitmap.pixels().begin(), bitmap.pixels().end()), Bytes(12, 200));
    EXPECT_EQ(console.text(), "x.bmp : 4 x 1 x 24\n");
}

TEST(ReadBitmap, MissingPixelRowsStayZero) {
    Bytes file = pictures::makeBmp(4, 2, pictures::flat(4, 2, 9));
    file.resize(file.size() - 12 - 5);  // all of the top row and part of the bottom one
    std::FILE* in = fmemopen(file.data(), file.size(), "rb");
    Console console;
    const Bitmap bitmap = readBitmap(in, "cut.bmp", console.file);
    std::fclose(in);
    Bytes expected(24, 0);
    std::fill_n(expected.begin(), 7, 9);
    EXPECT_EQ(Bytes(bitmap.pixels().begin(), bitmap.pixels().end()), expected);
}

// Bytes this process has read through the system so far.
std::uint64_t bytesRead() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    throw std::runtime_error("no rchar in /proc/self/io");
}

// The rows of a bitmap without their filler, bottom row first.
Bytes pixelRows(const Bitmap& bitmap) {
    Bytes rows;
    const auto rowBytes = static_cast<std::size_t>(bitmap.width) * 3;
    for (std::size_t y = 0; y < static_cast<std::size_t>(bitmap.height); ++y) {
        const auto row = bitmap.pixels().subspan(y * bitmap.stride, rowBytes);
        rows.insert(rows.end(), row.begin(), row.end());
    }
    return rows;
}

TEST(ReadBitmap, AMappedFileGivesThePixelsThatReadingGives) {
    // A regular file is mapped (or, when short, read); an in-memory stream
    // is always read. Both must give the same rows, filler skipped.
    struct Case {
        const char* name;
        Bytes file;
        bool mapped;  // the whole picture is in the file
    };
    const Bytes odd = pictures::makeBmp(5, 3, pictures::noise(5, 3, 4), {.fillerByte = 0xEE});
    Bytes shortFile = odd;
    shortFile.resize(shortFile.size() - 20);
    Bytes noLastFiller = odd;
    noLastFiller.resize(noLastFiller.size() - 1);
    const Case cases[] = {
        {"width 5, filler skipped", odd, true},
        {"320 x 240", pictures::makeBmp(320, 240, pictures::photo(320, 240)), true},
        {"gap before the pixels", pictures::makeBmp(5, 3, pictures::noise(5, 3), {.offBits = 5000}),
         true},
        {"last row's filler missing", noLastFiller, true},
        {"short file: missing bytes are zero", shortFile, false},
        {"offset past the end", pictures::makeBmp(4, 2, {}, {.offBits = 100000}), false},
    };
    for (const Case& c : cases) {
        Bytes copy = c.file;
        std::FILE* memory = fmemopen(copy.data(), copy.size(), "rb");
        std::FILE* disk = std::tmpfile();
        ASSERT_TRUE(memory && disk);
        std::fwrite(c.file.data(), 1, c.file.size(), disk);
        std::rewind(disk);
        Console console;
        const Bitmap read = readBitmap(memory, "a.bmp", console.file);
        const Bitmap fromDisk = readBitmap(disk, "a.bmp", console.file);
        std::fclose(memory);
        std::fclose(disk);
        ASSERT_FALSE(read.refused) << c.name;
        EXPECT_FALSE(read.mapping) << c.name;
        EXPECT_EQ(static_cast<bool>(fromDisk.mapping), c.mapped) << c.name;
        EXPECT_EQ(pixelRows(fromDisk), pixelRows(read)) << c.name;
        EXPECT_EQ(pixelRows(read).size(), static_cast<std::size_t>(read.width * read.height * 3))
            << c.name;
    }
}

TEST(ReadBitmap, AFarPixelOffsetIsSeekedInAFileAndReadThroughInAPipe) {
    // Pixels 1 GB into a sparse file, and pixels past the end of a 4 GB one.
    struct Case {
        const char* name;
        std::uint32_t offset;
        bool pixelsPresent;
    };
    const Case cases[] = {{"pixels at 1 GB", 1u << 30, true},
                          {"pixels past the end of 4 GB", 0xFFFFFFF0u, false}};
    const Bytes pixels = pictures::noise(4, 2, 3);
    for (const Case& c : cases) {
        char name[] = "/tmp/bmp2zqi-offset-XXXXXX";
        const int fd = ::mkstemp(name);
        ASSERT_GE(fd, 0);
        std::FILE* in = fdopen(fd, "w+b");
        ::unlink(name);
        Bytes headers = pictures::makeBmp(4, 2, {});
        headers.resize(54);
        for (int i = 0; i < 4; ++i) headers[10 + i] = static_cast<std::uint8_t>(c.offset >> 8 * i);
        std::fwrite(headers.data(), 1, headers.size(), in);
        if (c.pixelsPresent) {
            ASSERT_EQ(::fseeko(in, c.offset, SEEK_SET), 0);
            std::fwrite(pixels.data(), 1, pixels.size(), in);
        } else {
            ASSERT_EQ(::ftruncate(fd, off_t{c.offset} - 100), 0);
        }
        std::rewind(in);

        Console console;
        const std::uint64_t before = bytesRead();
        const Bitmap bitmap = readBitmap(in, "far.bmp", console.file);
        const std::uint64_t read = bytesRead() - before;
        std::fclose(in);
        EXPECT_LT(read, 1u << 20) << c.name;
        EXPECT_EQ(Bytes(bitmap.pixels().begin(), bitmap.pixels().end()),
                  c.pixelsPresent ? pixels : Bytes(pixels.size(), 0))
            << c.name;
    }

    // A pipe cannot seek: the gap is read and thrown away.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const std::uint32_t gap = 100000;
    std::thread writer([&] {
        Bytes file = pictures::makeBmp(4, 2, pixels, {.offBits = 54 + gap});
        for (std::size_t at = 0; at < file.size();) {
            const ssize_t n = ::write(ends[1], file.data() + at, file.size() - at);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        ::close(ends[1]);
    });
    std::FILE* in = fdopen(ends[0], "rb");
    Console console;
    const Bitmap bitmap = readBitmap(in, "pipe.bmp", console.file);
    writer.join();
    std::fclose(in);
    EXPECT_EQ(Bytes(bitmap.pixels().begin(), bitmap.pixels().end()), pixels);
}

// A library caller's stream may stand anywhere in a file: the picture starts
// there, whether its pixels are mapped or read.
TEST(ReadBitmap, ThePictureStartsWhereTheStreamStands) {
    const Bytes pixels = pictures::noise(4, 3, 9);
    const Bytes picture = pictures::makeBmp(4, 3, pixels);
    for (const std::size_t lead : {std::size_t{0}, std::size_t{1}, std::size_t{5000}}) {
        std::FILE* in = std::tmpfile();
        ASSERT_TRUE(in);
        const Bytes junk(lead, 0xEE);
        if (lead > 0) std::fwrite(junk.data(), 1, junk.size(), in);
        std::fwrite(picture.data(), 1, picture.size(), in);
        ASSERT_EQ(::fseeko(in, static_cast<off_t>(lead), SEEK_SET), 0);
        Console console;
        const Bitmap bitmap = readBitmap(in, "inside.bmp", console.file);
        std::fclose(in);
        ASSERT_FALSE(bitmap.refused) << lead;
        EXPECT_TRUE(bitmap.mapping) << lead;
        EXPECT_EQ(pixelRows(bitmap), pixels) << "picture " << lead << " bytes into the file";
    }
}

// Another process may cut a mapped file short while it is read: with the
// guard, the reader sees zeros and learns of it, instead of dying of SIGBUS.
TEST(Mapping, AFileCutShortUnderItReadsAsZerosAndSaysSo) {
    guardMappings();
    char name[] = "/tmp/bmp2zqi-cut-XXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ::unlink(name);
    const Bytes bytes(3 * 4096 + 100, 0x5A);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    Mapping mapping = Mapping::map(fd, 100, bytes.size() - 100);
    ASSERT_TRUE(mapping);
    EXPECT_FALSE(mapping.faulted());
    ASSERT_EQ(::ftruncate(fd, 4096), 0);
    // Past the new end (4096 - 100 bytes in) the bytes are gone: zeros.
    const auto past = mapping.bytes().subspan(4096 - 100);
    EXPECT_EQ(std::count(past.begin(), past.end(), 0), static_cast<std::ptrdiff_t>(past.size()));
    EXPECT_TRUE(mapping.faulted());
    Mapping whole = Mapping::map(fd, 0, 4096);
    ASSERT_TRUE(whole);
    EXPECT_FALSE(whole.faulted());
    EXPECT_EQ(whole.bytes()[4095], 0x5A);
    ::close(fd);
}

}  // namespace
}  // namespace bmp2zqi
