// SPDX-License-Identifier: MIT
// What the library's own tests and fuzz targets may look at in the frame
// coder beyond the installed header. Not installed.
#pragma once

#include <cstdint>
#include <span>

namespace bmp2zqi {

// The calling thread's previous frame, as the last coder or
// setPreviousFrame left it.
std::span<const std::uint8_t> getPreviousFrame();

}  // namespace bmp2zqi
