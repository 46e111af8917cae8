// SPDX-License-Identifier: MIT
// SHA-256 digests (OpenSSL's), in hexadecimal: what encode --update keeps
// with each output. zqi takes them from a module of their own (modules.h),
// so that commands that need none never load OpenSSL.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/error.h"

namespace bmp2zqi {

// Whether digests can be made (zqi's come from a module that may be missing).
Error digestsReady();

// SHA-256 of `bytes`, in hexadecimal.
std::string digestOf(std::span<const std::uint8_t> bytes);
// SHA-256 of a file's bytes, or "" when it cannot be read.
std::string digestOfFile(const std::string& name);

}  // namespace bmp2zqi
