// SPDX-License-Identifier: MIT
// Frame coding for .zqi files: the previous frame, the four frame
// codings with exact size estimates, and the reader that undoes them (a C++
// face on zqi.h). The file format and the grammar of each coding are
// described in docs/FORMAT.md; its facts are in zqi_format.h, and
// Myzqiheader (zqi_writer.h) is held to them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "format/zqi_format.h"

namespace bmp2zqi {

// The frame that the delta codings describe the next frame against. Whoever
// codes a run of frames owns one (a converter run, one encode()), so that no
// two runs share one, on one thread or many. Empty until the first store.
class PreviousFrame {
  public:
    PreviousFrame() = default;
    std::span<const std::uint8_t> bytes() const { return bytes_; }

  private:
    friend void setPreviousFrame(PreviousFrame& previous, std::span<const std::uint8_t> frame);
    std::vector<std::uint8_t> bytes_;
};

// Stores a copy of `frame` as the previous frame: the store never views the
// caller's buffer.
void setPreviousFrame(PreviousFrame& previous, std::span<const std::uint8_t> frame);

// Estimates return exactly what the matching coder writes for the same frame
// and previous frame, and never change the previous frame. Coders write from
// out[0], never past out.size(), return the number of bytes written and, as
// their last step, store `frame` as the previous frame. Where the previous
// frame is shorter than the frame, the missing bytes count as changed.
std::int32_t codeRaw(PreviousFrame& previous, std::span<const std::uint8_t> frame,
                     std::span<std::uint8_t> out);

std::int32_t rleSize(const PreviousFrame& previous, std::span<const std::uint8_t> frame);
std::int32_t codeRle(PreviousFrame& previous, std::span<const std::uint8_t> frame,
                     std::span<std::uint8_t> out);

std::int32_t delta1Size(const PreviousFrame& previous, std::span<const std::uint8_t> frame);
std::int32_t codeDelta1(PreviousFrame& previous, std::span<const std::uint8_t> frame,
                        std::span<std::uint8_t> out);

std::int32_t delta2Size(const PreviousFrame& previous, std::span<const std::uint8_t> frame);
std::int32_t codeDelta2(PreviousFrame& previous, std::span<const std::uint8_t> frame,
                        std::span<std::uint8_t> out);

// The three run codings' sizes from one pass over the frame: each equals
// what rleSize, delta1Size and delta2Size give for the same frame and
// previous frame.
struct CodingSizes {
    std::int32_t rle = 0;
    std::int32_t delta1 = 0;
    std::int32_t delta2 = 0;
};
CodingSizes codingSizes(const PreviousFrame& previous, std::span<const std::uint8_t> frame);

// The coders and codingSizes scan 32 bytes at a time on the vector paths
// (simd.h), else 8 bytes at a time in plain words, as the separate
// estimates always do.

}  // namespace bmp2zqi
