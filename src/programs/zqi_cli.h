// SPDX-License-Identifier: MIT
// zqi: the modern command over the library. Pictures of any common format
// become .zqi files (encode), .zqi files become PNG or BMP pictures (decode),
// are described (info) or previewed in the terminal (show).
#pragma once

#include <cstdio>
#include <span>
#include <string>

namespace bmp2zqi {

// The whole program for an argument list whose first entry is its name.
// Returns the exit status: 0 when every file was handled, 1 when any failed,
// 2 on a usage error.
int runZqi(std::span<const std::string> args, std::FILE* in, std::FILE* out, std::FILE* err);

}  // namespace bmp2zqi
