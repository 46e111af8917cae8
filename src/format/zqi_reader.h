// SPDX-License-Identifier: MIT
// Reading .zqi files: a C++ face on zqi.h, the decoder for devices, so that
// the library, the programs and the devices refuse the same files at the
// same offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"
#include "format/zqi_format.h"

namespace bmp2zqi {

// zqi.h's result `code` for a fault at `offset` as an error value: kBadFile,
// the offset, and "offset N: " with zqi.h's text.
Error zqiFault(int code, std::size_t offset);

// Rebuilds `frame` (at its final length) from a payload of `method`, against
// `previous` for the delta codings (bytes past its end count as 0). A fault's
// offset counts from the payload's start plus `offsetBase`, so that it can
// name a file offset.
Error decodePayload(std::int32_t method, std::span<const std::uint8_t> payload,
                    std::span<const std::uint8_t> previous, std::span<std::uint8_t> frame,
                    std::size_t offsetBase = 0);

struct ZqiImage {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::int32_t method = 0;
    std::uint8_t fill = 0;
    std::vector<std::uint8_t> frame;  // the packed frame, (width x height) / 4 bytes
};

// Parses and checks a whole .zqi file.
Error readZqi(std::span<const std::uint8_t> file, ZqiImage& image);

}  // namespace bmp2zqi
