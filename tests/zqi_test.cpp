// SPDX-License-Identifier: MIT
// zqi.h, the .zqi reader: its verdict over thousands of generated files, good
// and damaged, is the recorded one; streaming in any chunks agrees with
// one-shot decoding; the row helpers give the picture's rows and stay in their
// buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#define ZQI_IMPLEMENTATION
#include "codec.h"
#include "format/zq1.h"
#include "format/zqi_reader.h"
#include "zqi.h"
#include "zqi_cases.h"

namespace bmp2zqi {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kGeneratedFiles = 6000;

// "ok" and the frame's digest, or the fault's name and byte offset.
std::string verdict(const Bytes& file) {
    static const char* const kNames[] = {"ok",     "short", "magic", "tag",     "method",    "size",
                                         "pixels", "count", "cut",   "overrun", "uncovered", "raw"};
    Bytes frame(ZQI_MAX_PIXELS / 4);
    zqi_info info;
    std::size_t at = 0;
    const int code = zqi_decode(file.data(), file.size(), &info, frame.data(), frame.size(), &at);
    char line[64];
    if (code == ZQI_OK) {
        frame.resize(info.frame_size);
        std::snprintf(line, sizeof line, "ok %08x", testing::fnv1a(frame));
    } else {
        std::snprintf(line, sizeof line, "%s %zu", -code < 12 ? kNames[-code] : "?", at);
    }
    return line;
}

TEST(ZqiReader, VerdictsOverGeneratedFilesAreTheRecordedOnes) {
    std::vector<std::string> verdicts;
    for (std::uint32_t i = 0; i < kGeneratedFiles; ++i) {
        verdicts.push_back(verdict(testing::generatedZqi(i)));
    }
    if (const char* out = std::getenv("ZQI_RECORD_VERDICTS")) {
        std::ofstream record(out);
        for (const auto& line : verdicts) record << line << '\n';
    }
    std::ifstream table(ZQI_VERDICTS);
    std::size_t mismatches = 0;
    std::string line;
    for (std::uint32_t i = 0; i < kGeneratedFiles; ++i) {
        ASSERT_TRUE(std::getline(table, line)) << "table ends at file " << i;
        if (line != verdicts[i] && ++mismatches <= 20) {
            ADD_FAILURE() << "file " << i << ": recorded \"" << line << "\", now \"" << verdicts[i]
                          << "\"";
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

static_assert(sizeof(zqi_stream) <= 64, "a decoder's state fits a small device");

struct Outcome {
    int code = 0;
    std::size_t offset = 0;
    zqi_info info{};
    Bytes bytes;  // the frame, or what the sink got
};

// Decodes into a frame buffer of exactly the frame's size, followed by guard
// bytes that must stay as they are.
Outcome oneShot(const Bytes& file) {
    constexpr std::size_t kGuard = 16;
    Outcome result;
    zqi_info header;
    const std::size_t frameSize =
        zqi_decode(file.data(), file.size(), &header, nullptr, 0, nullptr) == ZQI_OK
            ? header.frame_size
            : ZQI_MAX_PIXELS / 4;
    Bytes frame(frameSize + kGuard, 0xA5);
    result.code =
        zqi_decode(file.data(), file.size(), &result.info, frame.data(), frameSize, &result.offset);
    EXPECT_EQ(std::count(frame.end() - kGuard, frame.end(), 0xA5), kGuard)
        << "decoding wrote past the frame";
    frame.resize(frameSize);
    result.bytes = frame;
    return result;
}

void collect(void* user, const std::uint8_t* bytes, std::size_t count) {
    auto* out = static_cast<Bytes*>(user);
    out->insert(out->end(), bytes, bytes + count);
}

// Pushes the file in chunks of 0 to `longest` bytes.
Outcome streamed(const Bytes& file, std::mt19937& rng, std::uint32_t longest) {
    Outcome result;
    zqi_stream s;
    zqi_stream_init(&s, collect, &result.bytes);
    for (std::size_t at = 0; at < file.size();) {
        const std::size_t n = std::min<std::size_t>(rng() % (longest + 1), file.size() - at);
        zqi_stream_push(&s, file.data() + at, n);
        at += n;
    }
    result.code = zqi_stream_end(&s, &result.info, &result.offset);
    return result;
}

std::vector<Bytes> committedFiles() {
    std::vector<Bytes> files;
    for (const char* folder : {ZQI_TEST_DATA, ZQI_GOLDEN, ZQI_FUZZ_CORPUS, ZQI_DEVICE_EXAMPLE}) {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (entry.path().extension() != ".zqi") continue;
            std::ifstream in(entry.path(), std::ios::binary);
            files.emplace_back(std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>());
        }
    }
    return files;
}

// What a stream says of a file: zqi_decode's verdict, except that a file
// shorter than its header says reports the first fault in the bytes it has,
// and only without one that it is short.
Outcome expectedOfStream(const Bytes& file) {
    const Outcome whole = oneShot(file);
    if (file.size() < ZQI_HEADER_SIZE) return whole;
    const std::size_t end = ZQI_HEADER_SIZE + (std::size_t{file[18]} << 8 | file[19]);
    if (file.size() >= end) return whole;
    Bytes padded = file;
    padded.resize(end, 0);
    // A RAW payload's length is judged from the header alone.
    Outcome found = oneShot(padded);
    if (found.code != ZQI_OK && (found.offset < file.size() || found.code == ZQI_E_RAW))
        return found;
    return whole;
}

TEST(ZqiStream, AnyChunksGiveTheOneShotBytesAndVerdict) {
    std::vector<Bytes> files = committedFiles();
    ASSERT_GE(files.size(), 20u);
    for (std::uint32_t i = 0; i < 3000; ++i) files.push_back(testing::generatedZqi(i));
    std::mt19937 rng(11);
    std::size_t accepted = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const Bytes& file = files[i];
        const Outcome whole = oneShot(file);
        const Outcome verdict = expectedOfStream(file);
        accepted += whole.code == ZQI_OK;
        Outcome first;
        for (const std::uint32_t longest : {100000u, 1u, 7u, 64u}) {
            const Outcome parts = streamed(file, rng, longest);
            ASSERT_EQ(parts.code, verdict.code) << "file " << i << ", chunks up to " << longest;
            ASSERT_EQ(parts.offset, verdict.offset) << "file " << i;
            if (longest == 100000u) first = parts;
            // The sink gets the same bytes however the file is cut, even up
            // to a fault.
            ASSERT_EQ(parts.bytes, first.bytes) << "file " << i << ", chunks up to " << longest;
            if (whole.code == ZQI_OK) {
                EXPECT_EQ(parts.info.width, whole.info.width);
                EXPECT_EQ(parts.info.height, whole.info.height);
                EXPECT_EQ(parts.info.method, whole.info.method);
                EXPECT_EQ(parts.info.fill, whole.info.fill);
                EXPECT_EQ(parts.info.payload_size, whole.info.payload_size);
                EXPECT_EQ(parts.info.frame_size, whole.info.frame_size);
            }
        }
        if (whole.code == ZQI_OK) {
            ASSERT_EQ(first.bytes, whole.bytes) << "file " << i;
        } else if (whole.code <= ZQI_E_COUNT && whole.code >= ZQI_E_UNCOVERED) {
            // A fault in the payload: both wrote the same frame up to it.
            ASSERT_LE(first.bytes.size(), whole.bytes.size()) << "file " << i;
            ASSERT_TRUE(std::equal(first.bytes.begin(), first.bytes.end(), whole.bytes.begin()))
                << "file " << i;
        }
    }
    EXPECT_GT(accepted, files.size() / 10);
}

// The usage that zqi.h shows stops reading at the first fault; whether it
// stops or reads on, the fault it found is the verdict. zqi_decode reports a
// file shorter than its header says before anything in its payload.
TEST(ZqiStream, AReaderThatStopsAtAFaultGetsThatFault) {
    // 8 x 93, RLE, the size field says 10 bytes: a count byte of 00 at 20.
    const Bytes cut = {0x7a, 0x71, 0x69, 0x6d, 0x00, 0x08, 0x00, 0x5d, 0x7a, 0x71, 0x64, 0x31,
                       0x00, 0x01, 0x4f, 0x00, 0x00, 0x00, 0x00, 0x0a, 0x00, 0xd9, 0x7e, 0x4f};
    Bytes whole = cut;
    whole.resize(30, 0x01);
    Bytes clean = whole;
    clean[20] = 0x01;
    const struct {
        const char* name;
        const Bytes& file;
        int stopped, read, oneShot;
        std::size_t offset, oneShotOffset;
    } cases[] = {
        {"file cut short after the fault", cut, ZQI_E_COUNT, ZQI_E_COUNT, ZQI_E_SIZE, 20, 18},
        {"whole file with the fault", whole, ZQI_E_COUNT, ZQI_E_COUNT, ZQI_E_COUNT, 20, 20},
        {"whole file, fault-free up to its end", clean, ZQI_E_UNCOVERED, ZQI_E_UNCOVERED,
         ZQI_E_UNCOVERED, 30, 30},
    };
    for (const auto& c : cases) {
        zqi_stream s;
        std::size_t at = 99;
        // As zqi.h shows it: one byte at a time, stopping at the first fault.
        zqi_stream_init(&s, nullptr, nullptr);
        std::size_t pushed = 0;
        while (pushed < c.file.size() && zqi_stream_push(&s, &c.file[pushed], 1) == 0) ++pushed;
        EXPECT_EQ(zqi_stream_end(&s, nullptr, &at), c.stopped) << c.name;
        EXPECT_EQ(at, c.offset) << c.name;
        // Reading on to the end.
        zqi_stream_init(&s, nullptr, nullptr);
        for (const std::uint8_t b : c.file) zqi_stream_push(&s, &b, 1);
        EXPECT_EQ(zqi_stream_end(&s, nullptr, &at), c.read) << c.name;
        EXPECT_EQ(at, c.offset) << c.name;
        const Outcome shot = oneShot(c.file);
        EXPECT_EQ(shot.code, c.oneShot) << c.name;
        EXPECT_EQ(shot.offset, c.oneShotOffset) << c.name;
    }
}

// A payload is decoded into the caller's frame, whose size the caller says:
// nothing may land past it, whatever the payload claims.
TEST(ZqiDecodePayload, NeverWritesPastTheFrame) {
    const struct {
        const char* name;
        int method;
        Bytes payload;
        std::size_t frameSize;
        int code;
    } cases[] = {
        {"RAW longer than the frame", ZQI_RAW, Bytes(1000, 0x5A), 16, ZQI_E_RAW},
        {"RAW shorter than the frame", ZQI_RAW, Bytes(15, 0x5A), 16, ZQI_E_RAW},
        {"RAW into an empty frame", ZQI_RAW, Bytes(4, 0x5A), 0, ZQI_E_RAW},
        {"RLE run past the frame", ZQI_RLE, {0x7E, 0x11}, 16, ZQI_E_OVERRUN},
        {"Delta 1 skip past the frame", ZQI_DELTA1, {0x82}, 16, ZQI_E_OVERRUN},
        {"Delta 2 literal past the frame", ZQI_DELTA2, Bytes(200, 0x7E), 16, ZQI_E_OVERRUN},
        {"RAW of exactly the frame", ZQI_RAW, Bytes(16, 0x5A), 16, ZQI_OK},
    };
    constexpr std::size_t kGuard = 64;
    for (const auto& c : cases) {
        for (const bool library : {false, true}) {
            Bytes frame(c.frameSize + kGuard, 0xA5);
            const std::span<std::uint8_t> inside(frame.data(), c.frameSize);
            if (library) {
                const Error fault = decodePayload(c.method, c.payload, {}, inside);
                EXPECT_EQ(!fault, c.code == ZQI_OK) << c.name << ": " << fault.message;
            } else {
                std::size_t at = 0;
                EXPECT_EQ(zqi_decode_payload(c.method, c.payload.data(), c.payload.size(),
                                             inside.data(), inside.size(), &at),
                          c.code)
                    << c.name;
            }
            EXPECT_EQ(std::count(frame.end() - kGuard, frame.end(), 0xA5), kGuard)
                << c.name << (library ? " (decodePayload)" : " (zqi_decode_payload)");
        }
    }
}

// A picture of fewer than 4 pixels has an empty frame, so any payload bytes
// after its header are a fault, in every reader.
TEST(ZqiDecode, AnEmptyFrameTakesNoPayload) {
    const auto file = [](std::uint8_t width, std::uint8_t height, std::uint8_t method,
                         const Bytes& payload) {
        Bytes bytes = {'z',   'q', 'i',    'm',    0,
                       width, 0,   height, 'z',    'q',
                       'd',   '1', 0,      method, 0,
                       0,     0,   0,      0,      static_cast<std::uint8_t>(payload.size())};
        for (const std::uint8_t b : payload) bytes.push_back(b);
        return bytes;
    };
    const Bytes tenBytes = {0xFE, 0x01, 0x55, 0xFD, 0x01, 0x55, 0xFD, 0x01, 0x55, 0xFB};
    const struct {
        const char* name;
        Bytes file;
        bool accepted;
    } cases[] = {
        {"0 x 4, Delta 1, ten payload bytes", file(0, 4, ZQI_DELTA1, tenBytes), false},
        {"1 x 3, RLE, one run", file(1, 3, ZQI_RLE, {0x01, 0x00}), false},
        {"0 x 0, RAW, empty", file(0, 0, ZQI_RAW, {}), true},
        {"1 x 3, Delta 2, empty", file(1, 3, ZQI_DELTA2, {}), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(oneShot(c.file).code == ZQI_OK, c.accepted) << c.name;
        ZqiImage image;
        const Error fault = readZqi(c.file, image);
        EXPECT_EQ(!fault, c.accepted) << c.name << ": " << fault.message;
        const Decoded decoded = decode(c.file);
        EXPECT_EQ(static_cast<bool>(decoded.error), !c.accepted) << c.name;
        if (!c.accepted) {
            // The one error value says where: the first payload byte overruns
            // the empty frame.
            EXPECT_EQ(decoded.error.kind, Error::Kind::kBadFile) << c.name;
            EXPECT_EQ(decoded.error.offset, std::optional<std::size_t>{20}) << c.name;
            EXPECT_EQ(fault.offset, decoded.error.offset) << c.name;
        }
    }
}

TEST(ZqiDecode, HeaderOnlyAndAFrameBufferTooSmall) {
    // 12 x 2 pixels, Delta 1 over fill 55: skip 2, two AA, skip 1, one 00.
    const Bytes file = {'z', 'q',  'i', 'm', 0, 12, 0, 2,    'z',  'q',  'd',  '1',  0,
                        2,   0x55, 0,   0,   0, 0,  6, 0xFE, 0x02, 0xAA, 0xFF, 0x01, 0x00};
    zqi_info info;
    std::size_t at = 99;
    ASSERT_EQ(zqi_decode(file.data(), file.size(), &info, nullptr, 0, &at), ZQI_OK);
    EXPECT_EQ(at, 0u);
    EXPECT_EQ(info.width, 12u);
    EXPECT_EQ(info.height, 2u);
    EXPECT_EQ(info.method, ZQI_DELTA1);
    EXPECT_EQ(info.fill, 0x55);
    EXPECT_EQ(info.payload_size, 6u);
    EXPECT_EQ(info.frame_size, 6u);

    Bytes frame(6, 0xEE);
    EXPECT_EQ(zqi_decode(file.data(), file.size(), &info, frame.data(), 5, &at), ZQI_E_CAPACITY);
    EXPECT_EQ(at, 4u);
    ASSERT_EQ(zqi_decode(file.data(), file.size(), nullptr, frame.data(), 6, nullptr), ZQI_OK);
    EXPECT_EQ(frame, (Bytes{0x55, 0x55, 0xAA, 0xAA, 0x55, 0x00}));

    // The header alone says nothing about a damaged payload.
    Bytes damaged = file;
    damaged[20] = 0x80;
    EXPECT_EQ(zqi_decode(damaged.data(), damaged.size(), &info, nullptr, 0, &at), ZQI_OK);
    EXPECT_EQ(zqi_decode(damaged.data(), damaged.size(), &info, frame.data(), 6, &at), ZQI_E_COUNT);
    EXPECT_EQ(at, 20u);
}

TEST(ZqiDecode, EveryCodeHasItsOwnText) {
    std::vector<std::string> texts;
    for (int code = ZQI_E_CAPACITY; code <= ZQI_OK; ++code) texts.push_back(zqi_error_text(code));
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(std::unique(texts.begin(), texts.end()), texts.end());
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "unknown error"), 0);
    EXPECT_STREQ(zqi_error_text(ZQI_E_CAPACITY - 1), "unknown error");
    EXPECT_STREQ(zqi_error_text(1), "unknown error");
}

// The files that the format description shows, with their frames.
TEST(ZqiDecode, TheDescribedExamples) {
    const struct {
        const char* name;
        Bytes frame;
    } cases[] = {
        {"raw-8x2.zqi", {0x1B, 0xE4, 0x00, 0xFF}},
        {"rle-16x2.zqi", {0x55, 0x55, 0x55, 0xAA, 0x00, 0x00, 0x00, 0x00}},
        {"delta1-12x2.zqi", {0x55, 0x55, 0xAA, 0xAA, 0x55, 0x00}},
        {"delta2-12x2.zqi", {0x55, 0x55, 0xAA, 0xAA, 0x55, 0x00}},
        {"delta2-5x3.zqi", {0x00, 0x1B, 0x00}},
        {"rle-508x1.zqi", Bytes(127, 0x55)},
    };
    for (const auto& c : cases) {
        std::ifstream in(std::string(ZQI_TEST_DATA) + "/" + c.name, std::ios::binary);
        const Bytes file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const Outcome result = oneShot(file);
        EXPECT_EQ(result.code, ZQI_OK) << c.name;
        EXPECT_EQ(result.bytes, c.frame) << c.name;
    }
}

struct Rows {
    std::vector<unsigned> ys;
    std::vector<Bytes> rows;
};

void keepRow(void* user, unsigned y, unsigned, const std::uint8_t* row, std::size_t size) {
    auto* rows = static_cast<Rows*>(user);
    rows->ys.push_back(y);
    rows->rows.emplace_back(row, row + size);
}

// Row y of a frame as the helpers should give it, cut to `capacity` bytes
// (each plane to half of them).
Bytes expectedRow(const Bytes& frame, unsigned width, unsigned y, int layout,
                  const std::uint8_t map[4], std::size_t capacity) {
    static constexpr std::uint8_t kUnmapped[4] = {0, 1, 2, 3};
    if (map == nullptr) map = kUnmapped;
    const std::size_t size = zqi_row_size(width, layout);
    Bytes row(size, 0);
    for (unsigned x = 0; x < width; ++x) {
        const std::size_t p = std::size_t{y} * width + x;
        const unsigned level =
            map[p / 4 < frame.size() ? frame[p / 4] >> (6 - 2 * (p % 4)) & 3 : 0];
        if (layout == ZQI_PACKED) {
            row[x / 4] |= static_cast<std::uint8_t>(level << (6 - 2 * (x % 4)));
        } else {
            row[x / 8] |= static_cast<std::uint8_t>((level >> 1) << (7 - x % 8));
            row[size / 2 + x / 8] |= static_cast<std::uint8_t>((level & 1) << (7 - x % 8));
        }
    }
    if (layout == ZQI_PACKED) {
        row.resize(std::min(size, capacity));
        return row;
    }
    const std::size_t stride = std::min(size / 2, capacity / 2);
    Bytes planes(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(stride));
    planes.insert(planes.end(), row.begin() + static_cast<std::ptrdiff_t>(size / 2),
                  row.begin() + static_cast<std::ptrdiff_t>(size / 2 + stride));
    return planes;
}

TEST(ZqiRows, PackedAndPlanesFromAStreamOrAFrameWithinTheBuffer) {
    const std::uint8_t identity[4] = {0, 1, 2, 3}, inverted[4] = {3, 2, 1, 0};
    const struct {
        unsigned width, height;
        int layout;
        const std::uint8_t* map;
        std::size_t capacity;  // 0: as much as a row needs
    } cases[] = {
        {8, 3, ZQI_PACKED, identity, 0},
        {5, 3, ZQI_PACKED, identity, 0},
        {5, 3, ZQI_PLANES, inverted, 0},
        {13, 7, ZQI_PLANES, identity, 0},
        {3, 3, ZQI_PACKED, inverted, 0},
        {1, 7, ZQI_PLANES, inverted, 0},
        {37, 5, ZQI_PACKED, identity, 4},
        {37, 5, ZQI_PLANES, inverted, 7},
        {2, 1, ZQI_PACKED, identity, 0},
        {1, 3, ZQI_PLANES, inverted, 0},
        // Widths of whole bytes, unmapped: rows copied a byte at a time.
        {12, 9, ZQI_PACKED, identity, 0},
        {64, 3, ZQI_PACKED, identity, 5},
        {4, 13, ZQI_PACKED, nullptr, 0},
        {12, 9, ZQI_PACKED, inverted, 0},
    };
    std::mt19937 rng(5);
    for (const auto& c : cases) {
        const std::size_t frameSize = std::size_t{c.width} * c.height / 4;
        Bytes frame(frameSize);
        for (auto& b : frame) b = static_cast<std::uint8_t>(rng());
        // A RAW file of the frame.
        Bytes file = {'z', 'q',
                      'i', 'm',
                      0,   static_cast<std::uint8_t>(c.width),
                      0,   static_cast<std::uint8_t>(c.height),
                      'z', 'q',
                      'd', '1',
                      0,   0,
                      0,   0,
                      0,   0,
                      0,   static_cast<std::uint8_t>(frameSize)};
        file.insert(file.end(), frame.begin(), frame.end());
        const std::size_t capacity = c.capacity ? c.capacity : zqi_row_size(c.width, c.layout);
        const std::string name = std::to_string(c.width) + " x " + std::to_string(c.height) +
                                 (c.layout == ZQI_PACKED ? " packed" : " planes");

        for (const bool streaming : {true, false}) {
            constexpr std::size_t kGuard = 16;
            Bytes buffer(capacity + 2 * kGuard, 0xA5);
            Rows got;
            zqi_stream s;
            zqi_rows rows;
            zqi_rows_init(&rows, &s, c.layout, c.map, buffer.data() + kGuard, capacity, keepRow,
                          &got);
            if (streaming) {
                zqi_stream_init(&s, zqi_rows_sink, &rows);
                for (const std::uint8_t b : file) zqi_stream_push(&s, &b, 1);
                ASSERT_EQ(zqi_stream_end(&s, nullptr, nullptr), ZQI_OK) << name;
            } else {
                zqi_info info;
                Bytes decoded(frameSize);
                ASSERT_EQ(zqi_decode(file.data(), file.size(), &info, decoded.data(),
                                     decoded.size(), nullptr),
                          ZQI_OK);
                zqi_rows_frame(&rows, &info, decoded.data());
            }
            // Pictures of fewer than 4 pixels too: their rows come as level 0.
            const unsigned expectedRows = c.height;
            ASSERT_EQ(got.rows.size(), expectedRows) << name;
            for (unsigned y = 0; y < expectedRows; ++y) {
                EXPECT_EQ(got.ys[y], y) << name;
                EXPECT_EQ(got.rows[y], expectedRow(frame, c.width, y, c.layout, c.map, capacity))
                    << name << ", row " << y << (streaming ? ", streamed" : ", one shot");
            }
            EXPECT_EQ(std::count(buffer.begin(), buffer.begin() + kGuard, 0xA5), kGuard) << name;
            EXPECT_EQ(std::count(buffer.end() - kGuard, buffer.end(), 0xA5), kGuard) << name;
        }
    }
}

}  // namespace
}  // namespace bmp2zqi
