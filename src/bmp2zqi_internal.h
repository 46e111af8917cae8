// SPDX-License-Identifier: MIT
// The method table behind chooseMethod, codeFrame and selectMethod, open to
// the library's own tests so that they can give the selection a coding whose
// estimate is wrong. Not installed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

#include "bmp2zqi.h"

namespace bmp2zqi {

using Estimate = std::int32_t (*)(std::span<const std::uint8_t> frame);
using Coder = std::int32_t (*)(std::span<const std::uint8_t> frame, std::span<std::uint8_t> out);

struct Coding {
    std::string_view label;  // the size line's label, the size follows it
    Estimate estimate;       // exactly the bytes that `coder` writes
    Coder coder;
};

// Indexed by Method.
using Codings = std::span<const Coding, 4>;
extern const Coding kCodings[4];

// chooseMethod over any table.
Choice chooseAmong(Codings codings, std::span<const std::uint8_t> frame);

// codeFrame over any table.
std::int32_t codeWith(Codings codings, Method method, std::span<const std::uint8_t> frame,
                      std::span<std::uint8_t> out);

// selectMethod over any table.
Selection selectAmong(Codings codings, std::span<const std::uint8_t> frame, std::int32_t width,
                      std::int32_t height, std::FILE* out, std::span<std::uint8_t> room = {});

}  // namespace bmp2zqi
