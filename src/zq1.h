// SPDX-License-Identifier: MIT
// Frame coding for .zqi files: the previous-frame store, the four frame
// codings with exact size estimates, and the reader that undoes them.
//
// A .zqi file is a 20-byte header followed by `size` payload bytes; 16-bit
// fields are big-endian. Each field's offset is named below (kWidthOffset
// and so on), and Myzqiheader in bmp2zqi.h is held to them.
//
//   offset  0  "zqim"  (kMagicTag)
//           4  width   (16 bits, low 16 bits of the BMP width)
//           6  height  (16 bits)
//           8  "zqd1"  (kDataTag)
//          12  method  (16 bits: 0 RAW, 1 RLE, 2 Delta 1, 3 Delta 2)
//          14  fill    (the frame's most common byte)
//          15  pad, 16 reserved (two bytes): zero
//          18  size    (16 bits: payload length = file length - 20)
//
// The payload decodes to the packed frame of (width x height) / 4 bytes. The
// delta codings describe it against a previous frame; for a single picture
// that is a "fake" frame with every byte equal to `fill`.
//
// RAW: the frame's bytes.
//
// RLE: one pair per run of equal bytes, at most 126 to a run.
//   +-------+-------+
//   | count | value |   count 01..7E
//   +-------+-------+
//
// Delta 1: runs of one key, at most 126 to a run. An index's key is
// "unchanged" when the frame equals the previous frame there, else its value.
//   +-------+-------+
//   | count | value |   count 01..7E: count copies of value
//   +-------+-------+
//   +-------+
//   | -skip |           82..FF: -count bytes kept from the previous frame
//   +-------+
//
// Delta 2: runs of changed bytes (at most 126) copied as they are, and runs
// of unchanged bytes (at most 127).
//   +-------+-----------------+
//   | count | count bytes ... |   count 01..7E
//   +-------+-----------------+
//   +-------+
//   | -skip |                     81..FF
//   +-------+
//
// No payload has a header, separator or end mark of its own. A run that
// reaches its limit is closed by the next index even when that index
// continues it, so entries of the same kind and value may follow each other.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bmp2zqi {

enum Method : std::int32_t { kRaw = 0, kRle = 1, kDelta1 = 2, kDelta2 = 3 };

inline constexpr std::string_view kMagicTag = "zqim";
inline constexpr std::string_view kDataTag = "zqd1";
inline constexpr std::size_t kMagicOffset = 0;
inline constexpr std::size_t kWidthOffset = 4;
inline constexpr std::size_t kHeightOffset = 6;
inline constexpr std::size_t kDataTagOffset = 8;
inline constexpr std::size_t kMethodOffset = 12;
inline constexpr std::size_t kFillOffset = 14;
inline constexpr std::size_t kPadOffset = 15;
inline constexpr std::size_t kReservedOffset = 16;
inline constexpr std::size_t kSizeOffset = 18;
inline constexpr std::size_t kHeaderBytes = 20;
inline constexpr std::int64_t kMaxPixels = 76800;

// The previous frame of the calling thread (empty until the first store).
// Coders replace it with the frame they have just coded; estimates only read it.
void setPreviousFrame(std::span<const std::uint8_t> frame);

// Estimates return exactly what the matching coder writes for the same frame
// and previous frame. Coders write from out[0], never past out.size(), return
// the number of bytes written and then store `frame` as the previous frame.
// Where the previous frame is shorter than the frame, the missing bytes count
// as changed.
std::int32_t codeRaw(std::span<const std::uint8_t> frame, std::span<std::uint8_t> out);

std::int32_t rleSize(std::span<const std::uint8_t> frame);
std::int32_t codeRle(std::span<const std::uint8_t> frame, std::span<std::uint8_t> out);

std::int32_t delta1Size(std::span<const std::uint8_t> frame);
std::int32_t codeDelta1(std::span<const std::uint8_t> frame, std::span<std::uint8_t> out);

std::int32_t delta2Size(std::span<const std::uint8_t> frame);
std::int32_t codeDelta2(std::span<const std::uint8_t> frame, std::span<std::uint8_t> out);

// Rebuilds `frame` (at its final length) from a payload of `method`, against
// `previous` (as long as the frame) for the delta codings. Returns an empty
// string on success, or a one-line reason; `offsetBase` is added to payload
// positions in the reason so that they name file offsets.
std::string decodePayload(std::int32_t method, std::span<const std::uint8_t> payload,
                          std::span<const std::uint8_t> previous, std::span<std::uint8_t> frame,
                          std::size_t offsetBase = 0);

struct ZqiImage {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::int32_t method = 0;
    std::uint8_t fill = 0;
    std::vector<std::uint8_t> frame;  // the packed frame, (width x height) / 4 bytes
};

// Parses and checks a whole .zqi file. On failure returns false and sets
// `error` to a one-line reason that names the byte offset where it applies.
bool readZqi(std::span<const std::uint8_t> file, ZqiImage& image, std::string& error);

}  // namespace bmp2zqi
