#include "zq1.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

namespace bmp2zqi {
namespace {

constexpr std::int32_t kMaxRun = 126;    // RLE runs, Delta 1 runs, Delta 2 literal runs
constexpr std::int32_t kMaxSkip2 = 127;  // Delta 2 skip runs

// Each thread codes against its own previous frame.
thread_local std::vector<std::uint8_t> previousFrame;

std::uint64_t load64(const std::uint8_t* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// Index of the first byte of `word` (in memory order) that is not zero, or 8.
std::size_t firstNonZeroByte(std::uint64_t word) {
    if constexpr (std::endian::native == std::endian::little) {
        return static_cast<std::size_t>(std::countr_zero(word)) / 8;
    } else {
        return static_cast<std::size_t>(std::countl_zero(word)) / 8;
    }
}

// Index of the first byte of `word` (in memory order) that is zero, or 8.
std::size_t firstZeroByte(std::uint64_t word) {
    constexpr std::uint64_t kLow = 0x0101010101010101u;
    constexpr std::uint64_t kHigh = 0x8080808080808080u;
    // Exact for the first zero byte; stray marks only ever appear after it,
    // which is enough on little-endian hosts.
    if constexpr (std::endian::native == std::endian::little) {
        const std::uint64_t zeros = (word - kLow) & ~word & kHigh;
        return zeros ? firstNonZeroByte(zeros) : 8;
    } else {
        for (std::size_t i = 0; i < 8; ++i)
            if (((word >> (56 - 8 * i)) & 0xFF) == 0) return i;
        return 8;
    }
}

// End of the run of bytes equal to `value` that starts at `i`.
std::size_t endOfRepeat(const std::uint8_t* frame, std::size_t i, std::size_t n,
                        std::uint8_t value) {
    const std::uint64_t pattern = 0x0101010101010101u * value;
    for (; i + 8 <= n; i += 8) {
        const std::uint64_t diff = load64(frame + i) ^ pattern;
        if (diff) return i + firstNonZeroByte(diff);
    }
    while (i < n && frame[i] == value) ++i;
    return i;
}

// End of the run of indices, from `i`, where frame and previous agree.
std::size_t endOfUnchanged(const std::uint8_t* frame, const std::uint8_t* previous, std::size_t i,
                           std::size_t n) {
    for (; i + 8 <= n; i += 8) {
        const std::uint64_t diff = load64(frame + i) ^ load64(previous + i);
        if (diff) return i + firstNonZeroByte(diff);
    }
    while (i < n && frame[i] == previous[i]) ++i;
    return i;
}

// End of the run of indices, from `i`, where frame and previous differ.
std::size_t endOfChanged(const std::uint8_t* frame, const std::uint8_t* previous, std::size_t i,
                         std::size_t n) {
    for (; i + 8 <= n; i += 8) {
        const std::size_t same = firstZeroByte(load64(frame + i) ^ load64(previous + i));
        if (same < 8) return i + same;
    }
    while (i < n && frame[i] != previous[i]) ++i;
    return i;
}

// Calls emit(chunk) for a run of `length` split into pieces of at most `limit`.
template <class Emit>
void inChunks(std::size_t length, std::int32_t limit, Emit emit) {
    const auto max = static_cast<std::size_t>(limit);
    for (; length > max; length -= max) emit(limit);
    if (length > 0) emit(static_cast<std::int32_t>(length));
}

// The codings are scans that report entries to a sink; the estimate's sink
// counts bytes, the coder's writes them, so the two agree by construction.
struct Counter {
    std::int32_t size = 0;
    void pair(std::int32_t, std::uint8_t) { size += 2; }
    void skip(std::int32_t) { size += 1; }
    void literal(const std::uint8_t*, std::int32_t count) { size += count + 1; }
};

struct Writer {
    std::span<std::uint8_t> out;
    std::size_t position = 0;
    bool full = false;

    // Once an entry does not fit, nothing more is written, so the output is
    // always a whole prefix of the coding.
    bool fits(std::size_t bytes) {
        full = full || out.size() - position < bytes;
        return !full;
    }
    void pair(std::int32_t count, std::uint8_t value) {
        if (!fits(2)) return;
        out[position] = static_cast<std::uint8_t>(count);
        out[position + 1] = value;
        position += 2;
    }
    void skip(std::int32_t count) {
        if (!fits(1)) return;
        out[position++] = static_cast<std::uint8_t>(256 - count);
    }
    void literal(const std::uint8_t* bytes, std::int32_t count) {
        if (!fits(static_cast<std::size_t>(count) + 1)) return;
        out[position] = static_cast<std::uint8_t>(count);
        std::memcpy(out.data() + position + 1, bytes, static_cast<std::size_t>(count));
        position += static_cast<std::size_t>(count) + 1;
    }
};

template <class Sink>
void scanRle(std::span<const std::uint8_t> frame, Sink& sink) {
    const std::size_t n = frame.size();
    for (std::size_t i = 0; i < n;) {
        const std::uint8_t value = frame[i];
        const std::size_t end = endOfRepeat(frame.data(), i + 1, n, value);
        inChunks(end - i, kMaxRun, [&](std::int32_t count) { sink.pair(count, value); });
        i = end;
    }
}

// Indices at or past the end of the previous frame count as changed.
std::size_t comparableLength(std::span<const std::uint8_t> frame) {
    return std::min(frame.size(), previousFrame.size());
}

template <class Sink>
void scanDelta1(std::span<const std::uint8_t> frame, Sink& sink) {
    const std::size_t n = frame.size();
    const std::size_t m = comparableLength(frame);
    const std::uint8_t* f = frame.data();
    const std::uint8_t* p = previousFrame.data();
    for (std::size_t i = 0; i < n;) {
        std::size_t end;
        if (i < m && f[i] == p[i]) {
            end = endOfUnchanged(f, p, i + 1, m);
            inChunks(end - i, kMaxRun, [&](std::int32_t count) { sink.skip(count); });
        } else {
            // A byte that equals the previous frame ends a change run even
            // when it has the run's value.
            const std::uint8_t value = f[i];
            end = i + 1;
            while (end < n && f[end] == value && (end >= m || p[end] != value)) ++end;
            inChunks(end - i, kMaxRun, [&](std::int32_t count) { sink.pair(count, value); });
        }
        i = end;
    }
}

template <class Sink>
void scanDelta2(std::span<const std::uint8_t> frame, Sink& sink) {
    const std::size_t n = frame.size();
    const std::size_t m = comparableLength(frame);
    const std::uint8_t* f = frame.data();
    const std::uint8_t* p = previousFrame.data();
    for (std::size_t i = 0; i < n;) {
        std::size_t end;
        if (i < m && f[i] == p[i]) {
            end = endOfUnchanged(f, p, i + 1, m);
            inChunks(end - i, kMaxSkip2, [&](std::int32_t count) { sink.skip(count); });
        } else {
            end = i + 1 < m ? endOfChanged(f, p, i + 1, m) : n;
            if (end == m) end = n;
            std::size_t start = i;
            inChunks(end - i, kMaxRun, [&](std::int32_t count) {
                sink.literal(f + start, count);
                start += static_cast<std::size_t>(count);
            });
        }
        i = end;
    }
}

template <class Scan>
std::int32_t estimate(std::span<const std::uint8_t> frame, Scan scan) {
    Counter counter;
    scan(frame, counter);
    return counter.size;
}

template <class Scan>
std::int32_t code(std::span<const std::uint8_t> frame, std::span<std::uint8_t> out, Scan scan) {
    Writer writer{out};
    scan(frame, writer);
    setPreviousFrame(frame);
    return static_cast<std::int32_t>(writer.position);
}

constexpr auto kScanRle = [](auto frame, auto& sink) { scanRle(frame, sink); };
constexpr auto kScanDelta1 = [](auto frame, auto& sink) { scanDelta1(frame, sink); };
constexpr auto kScanDelta2 = [](auto frame, auto& sink) { scanDelta2(frame, sink); };

}  // namespace

void setPreviousFrame(std::span<const std::uint8_t> frame) {
    // assign() reuses the storage when it is large enough; the copy is always
    // the store's own, never the caller's buffer.
    previousFrame.assign(frame.begin(), frame.end());
}

std::span<const std::uint8_t> getPreviousFrame() {
    return previousFrame;
}

std::int32_t codeRaw(std::span<const std::uint8_t> frame, std::span<std::uint8_t> out) {
    const std::size_t n = std::min(frame.size(), out.size());
    std::copy_n(frame.begin(), n, out.begin());
    setPreviousFrame(frame);
    return static_cast<std::int32_t>(n);
}

std::int32_t rleSize(std::span<const std::uint8_t> frame) {
    return estimate(frame, kScanRle);
}
std::int32_t codeRle(std::span<const std::uint8_t> frame, std::span<std::uint8_t> out) {
    return code(frame, out, kScanRle);
}

std::int32_t delta1Size(std::span<const std::uint8_t> frame) {
    return estimate(frame, kScanDelta1);
}
std::int32_t codeDelta1(std::span<const std::uint8_t> frame, std::span<std::uint8_t> out) {
    return code(frame, out, kScanDelta1);
}

std::int32_t delta2Size(std::span<const std::uint8_t> frame) {
    return estimate(frame, kScanDelta2);
}
std::int32_t codeDelta2(std::span<const std::uint8_t> frame, std::span<std::uint8_t> out) {
    return code(frame, out, kScanDelta2);
}

namespace {

std::string formatted(const char* format, auto... values) {
    char text[160];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

// What a count byte announces: how many frame bytes the entry covers and how
// many payload bytes follow the count byte (0: kept from the previous frame,
// 1: one repeated value, else the bytes themselves).
struct Entry {
    std::size_t frameBytes = 0;
    std::size_t extraBytes = 0;
    bool valid = false;
};

std::string decodeRuns(std::span<const std::uint8_t> payload,
                       std::span<const std::uint8_t> previous, std::span<std::uint8_t> frame,
                       std::size_t base, const char* coding,
                       Entry (*classify)(std::uint8_t count)) {
    std::size_t at = 0;
    std::size_t filled = 0;
    while (at < payload.size()) {
        const std::uint8_t count = payload[at];
        const Entry entry = classify(count);
        if (!entry.valid) {
            return formatted("offset %zu: count byte 0x%02X never occurs in %s", base + at,
                             unsigned{count}, coding);
        }
        if (payload.size() - at - 1 < entry.extraBytes) {
            return formatted("offset %zu: entry is cut off by the end of the file", base + at);
        }
        if (frame.size() - filled < entry.frameBytes) {
            return formatted("offset %zu: run of %zu bytes overruns the frame of %zu bytes",
                             base + at, entry.frameBytes, frame.size());
        }
        std::uint8_t* dst = frame.data() + filled;
        const std::uint8_t* src = payload.data() + at + 1;
        if (entry.extraBytes == 0) {
            std::copy_n(previous.data() + filled, entry.frameBytes, dst);
        } else if (entry.extraBytes == 1) {
            std::fill_n(dst, entry.frameBytes, *src);
        } else {
            std::copy_n(src, entry.frameBytes, dst);
        }
        filled += entry.frameBytes;
        at += 1 + entry.extraBytes;
    }
    if (filled != frame.size()) {
        return formatted("offset %zu: payload ends after %zu of the frame's %zu bytes", base + at,
                         filled, frame.size());
    }
    return {};
}

Entry rleEntry(std::uint8_t count) {
    if (count == 0 || count > kMaxRun) return {};
    return {count, 1, true};
}

Entry delta1Entry(std::uint8_t count) {
    if (count >= 1 && count <= kMaxRun) return {count, 1, true};
    if (count >= 256 - kMaxRun) return {256u - count, 0, true};
    return {};
}

Entry delta2Entry(std::uint8_t count) {
    if (count >= 1 && count <= kMaxRun) return {count, count, true};
    if (count >= 256 - kMaxSkip2) return {256u - count, 0, true};
    return {};
}

std::uint16_t readBigEndian16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

}  // namespace

std::string decodePayload(std::int32_t method, std::span<const std::uint8_t> payload,
                          std::span<const std::uint8_t> previous, std::span<std::uint8_t> frame,
                          std::size_t offsetBase) {
    switch (method) {
        case kRaw:
            if (payload.size() != frame.size()) {
                return formatted(
                    "offset %zu: raw payload of %zu bytes is not the frame's %zu bytes", offsetBase,
                    payload.size(), frame.size());
            }
            std::copy(payload.begin(), payload.end(), frame.begin());
            return {};
        case kRle:
            return decodeRuns(payload, previous, frame, offsetBase, "RLE", rleEntry);
        case kDelta1:
        case kDelta2:
            if (previous.size() < frame.size()) return "previous frame is shorter than the frame";
            return method == kDelta1
                       ? decodeRuns(payload, previous, frame, offsetBase, "Delta 1", delta1Entry)
                       : decodeRuns(payload, previous, frame, offsetBase, "Delta 2", delta2Entry);
        default:
            return formatted("method %d is not 0 to 3", static_cast<int>(method));
    }
}

bool readZqi(std::span<const std::uint8_t> file, ZqiImage& image, std::string& error) {
    if (file.size() < kHeaderBytes) {
        error = formatted("file of %zu bytes is shorter than the 20-byte header", file.size());
        return false;
    }
    const std::uint8_t* h = file.data();
    if (std::memcmp(h, "zqim", 4) != 0) {
        error = "offset 0: tag is not \"zqim\"";
        return false;
    }
    if (std::memcmp(h + 8, "zqd1", 4) != 0) {
        error = "offset 8: tag is not \"zqd1\"";
        return false;
    }
    const auto method = static_cast<std::int16_t>(readBigEndian16(h + 12));
    if (method < kRaw || method > kDelta2) {
        error = formatted("offset 12: method %d is not 0 to 3", static_cast<int>(method));
        return false;
    }
    const std::uint16_t size = readBigEndian16(h + 18);
    const std::size_t payloadBytes = file.size() - kHeaderBytes;
    if (size != payloadBytes) {
        error = formatted("offset 18: size %u does not match the %zu bytes after the header",
                          unsigned{size}, payloadBytes);
        return false;
    }
    const std::uint16_t width = readBigEndian16(h + 4);
    const std::uint16_t height = readBigEndian16(h + 6);
    const std::int64_t pixels = std::int64_t{width} * height;
    if (pixels > kMaxPixels) {
        error = formatted("offset 4: %u x %u pixels is above the limit of %lld", unsigned{width},
                          unsigned{height}, static_cast<long long>(kMaxPixels));
        return false;
    }
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(pixels / 4));
    const std::vector<std::uint8_t> previous(frame.size(), h[14]);
    error = decodePayload(method, file.subspan(kHeaderBytes), previous, frame, kHeaderBytes);
    if (!error.empty()) return false;
    image = ZqiImage{width, height, method, h[14], std::move(frame)};
    return true;
}

}  // namespace bmp2zqi
