// SPDX-License-Identifier: MIT
// selectMethod over any coding table, open to the converter's tests so that
// they can give the selection a coding whose estimate is wrong.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

#include "format/zqi_writer_internal.h"
#include "programs/bmp2zqi.h"

namespace bmp2zqi {

// selectMethod over any table.
Selection selectAmong(Codings codings, PreviousFrame& previous, std::span<const std::uint8_t> frame,
                      std::int32_t width, std::int32_t height, std::FILE* out,
                      std::span<std::uint8_t> room = {});

}  // namespace bmp2zqi
