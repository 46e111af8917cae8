// SPDX-License-Identifier: MIT
// zqi2bmp: decodes a .zqi file back into a 24-bit grey BMP, so that a user
// can see what the converter made of a picture.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace bmp2zqi {

// The whole program for an argument list whose first entry is its name.
// Returns the exit status: 0 success, 1 bad input or failed write, 2 usage.
int runZqi2bmp(std::span<const std::string> args, std::FILE* in, std::FILE* out, std::FILE* err);

}  // namespace bmp2zqi
