// SPDX-License-Identifier: MIT
// zqi.h's stream against its one-shot decoder, with the file cut into chunks
// where the input says, and its row helpers kept inside their row buffer.
//
// Input: an options byte (row layout, level map, row buffer size), a count k
// (0 to 15), k chunk lengths used in turn, then the .zqi file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#define ZQI_IMPLEMENTATION
#include "zqi.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "%s\n", what);
        std::abort();
    }
}

struct Rows {
    std::vector<Bytes> rows;
    unsigned nextY = 0;
    std::size_t capacity = 0;
};

void keepRow(void* user, unsigned y, unsigned, const std::uint8_t* row, std::size_t size) {
    auto* rows = static_cast<Rows*>(user);
    check(y == rows->nextY++, "rows out of order");
    check(size <= rows->capacity, "row longer than its buffer");
    rows->rows.emplace_back(row, row + size);
}

struct Sink {
    Bytes bytes;
    zqi_rows* rows;
};

void collect(void* user, const std::uint8_t* bytes, std::size_t count) {
    auto* sink = static_cast<Sink*>(user);
    sink->bytes.insert(sink->bytes.end(), bytes, bytes + count);
    zqi_rows_sink(sink->rows, bytes, count);
}

constexpr std::size_t kGuard = 32;
constexpr std::uint8_t kGuardByte = 0xA5;

// A row buffer with guard bytes on both sides.
struct RowBuffer {
    Bytes bytes;
    explicit RowBuffer(std::size_t capacity) : bytes(capacity + 2 * kGuard, kGuardByte) {}
    std::uint8_t* data() { return bytes.data() + kGuard; }
    void checkGuards() const {
        for (std::size_t i = 0; i < kGuard; ++i) {
            check(bytes[i] == kGuardByte && bytes[bytes.size() - 1 - i] == kGuardByte,
                  "a row helper wrote outside its buffer");
        }
    }
};

// The bytes after the header as a payload on their own, into a frame of a
// size the options byte picks, with guard bytes after it.
void checkPayload(std::uint8_t options, const std::uint8_t* file, std::size_t fileSize) {
    if (fileSize < ZQI_HEADER_SIZE) return;
    const std::size_t frameSize = std::size_t{file[4]} * 4 + file[5];
    Bytes frame(frameSize + kGuard, kGuardByte);
    std::size_t at = 0;
    const int code = zqi_decode_payload(options >> 5 & 3, file + ZQI_HEADER_SIZE,
                                        fileSize - ZQI_HEADER_SIZE, frame.data(), frameSize, &at);
    for (std::size_t i = 0; i < kGuard; ++i) {
        check(frame[frameSize + i] == kGuardByte, "a payload was decoded past its frame");
    }
    check(code <= 0 && (code == ZQI_OK || at <= fileSize - ZQI_HEADER_SIZE),
          "a payload fault outside the payload");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint8_t options = data[0];
    const std::size_t cuts = data[1] % 16u;
    if (size < 2 + cuts) return 0;
    const std::uint8_t* lengths = data + 2;
    const std::uint8_t* file = data + 2 + cuts;
    const std::size_t fileSize = size - 2 - cuts;

    Bytes frame(ZQI_MAX_PIXELS / 4);
    zqi_info info{};
    std::size_t offset = 0;
    const int code = zqi_decode(file, fileSize, &info, frame.data(), frame.size(), &offset);

    const int layout = options & 1 ? ZQI_PLANES : ZQI_PACKED;
    static const std::uint8_t kMaps[4][4] = {
        {0, 1, 2, 3}, {3, 2, 1, 0}, {0, 0, 3, 3}, {2, 3, 0, 1}};
    const std::uint8_t* map = kMaps[options >> 1 & 3];
    // Room for a whole row of the widest picture, or a cut row of 0 to 31 bytes.
    const std::size_t capacity = options & 0x80 ? 2 * 8192 : options >> 3 & 31;

    zqi_stream s;
    RowBuffer streamedBuffer(capacity);
    Rows streamedRows;
    streamedRows.capacity = capacity;
    zqi_rows rows;
    zqi_rows_init(&rows, &s, layout, map, streamedBuffer.data(), capacity, keepRow, &streamedRows);
    Sink sink{{}, &rows};
    zqi_stream_init(&s, collect, &sink);
    for (std::size_t at = 0, i = 0; at < fileSize; ++i) {
        std::size_t n = cuts == 0 ? fileSize : lengths[i % cuts];
        if (n == 0) {
            zqi_stream_push(&s, file + at, 0);  // an empty chunk changes nothing
            n = 1;
        }
        if (n > fileSize - at) n = fileSize - at;
        zqi_stream_push(&s, file + at, n);
        at += n;
    }
    zqi_info streamedInfo{};
    std::size_t streamedOffset = 0;
    const int streamedCode = zqi_stream_end(&s, &streamedInfo, &streamedOffset);
    streamedBuffer.checkGuards();

    // A file shorter than its header says: the stream reports the first fault
    // in the bytes it has (a RAW length fault shows in the header), zqi_decode
    // the size. The one-shot verdict of the file padded to its length finds
    // the same first fault.
    int expectedCode = code;
    std::size_t expectedOffset = offset;
    if (fileSize >= ZQI_HEADER_SIZE &&
        fileSize < ZQI_HEADER_SIZE + (std::size_t{file[18]} << 8 | file[19])) {
        Bytes padded(file, file + fileSize);
        padded.resize(ZQI_HEADER_SIZE + (std::size_t{file[18]} << 8 | file[19]), 0);
        Bytes scratch(ZQI_MAX_PIXELS / 4);
        std::size_t at = 0;
        const int found =
            zqi_decode(padded.data(), padded.size(), nullptr, scratch.data(), scratch.size(), &at);
        if (found != ZQI_OK && (at < fileSize || found == ZQI_E_RAW)) {
            expectedCode = found;
            expectedOffset = at;
        }
    }
    check(streamedCode == expectedCode, "stream and one-shot verdicts differ");
    check(streamedOffset == expectedOffset, "stream and one-shot fault offsets differ");
    checkPayload(options, file, fileSize);
    check(std::strlen(zqi_error_text(code)) > 0, "a code without a text");
    if (code != ZQI_OK) return 0;
    frame.resize(info.frame_size);
    check(sink.bytes == frame, "stream and one-shot frames differ");
    check(streamedInfo.width == info.width && streamedInfo.height == info.height &&
              streamedInfo.method == info.method && streamedInfo.fill == info.fill &&
              streamedInfo.payload_size == info.payload_size &&
              streamedInfo.frame_size == info.frame_size,
          "stream and one-shot info differ");

    // The rows of the one-shot frame are those of the stream.
    RowBuffer frameBuffer(capacity);
    Rows frameRows;
    frameRows.capacity = capacity;
    zqi_rows_init(&rows, nullptr, layout, map, frameBuffer.data(), capacity, keepRow, &frameRows);
    zqi_rows_frame(&rows, &info, frame.data());
    frameBuffer.checkGuards();
    check(info.width == 0 || frameRows.rows.size() == info.height, "not one row per picture row");
    check(frameRows.rows == streamedRows.rows, "rows differ");
    return 0;
}
