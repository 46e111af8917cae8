// SPDX-License-Identifier: MIT
// The coding table behind chooseMethod and codeFrame, open to the library's
// own tests and to the converter's selection, so that a test can give the
// selection a coding whose estimate is wrong. Not installed.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "format/zqi_writer.h"

namespace bmp2zqi {

using Estimate = std::int32_t (*)(const PreviousFrame& previous,
                                  std::span<const std::uint8_t> frame);
using Coder = std::int32_t (*)(PreviousFrame& previous, std::span<const std::uint8_t> frame,
                               std::span<std::uint8_t> out);

struct Coding {
    Estimate estimate;  // exactly the bytes that `coder` writes
    Coder coder;
};

// Indexed by Method.
using Codings = std::span<const Coding, 4>;
extern const Coding kCodings[4];

// chooseMethod over any table.
Choice chooseAmong(Codings codings, const PreviousFrame& previous,
                   std::span<const std::uint8_t> frame);

// codeFrame over any table.
Error codeWith(Codings codings, PreviousFrame& previous, Method method,
               std::span<const std::uint8_t> frame, std::span<std::uint8_t> out);

// The table's entry for `method`.
const Coding& codingOf(Codings codings, Method method);

}  // namespace bmp2zqi
