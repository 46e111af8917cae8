// SPDX-License-Identifier: MIT
// SHA-256 digests (GNU Nettle's), in hexadecimal: what encode --update keeps
// with each output. Nettle is small and linked into zqi: a re-run that finds
// every output up to date loads no other library.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace bmp2zqi {

// SHA-256 of `bytes`, in hexadecimal.
std::string digestOf(std::span<const std::uint8_t> bytes);
// SHA-256 of a file's bytes, or "" when it cannot be read. `size`, what a
// look at the file just now found, saves the read that finds its end.
std::string digestOfFile(const std::string& name, std::optional<std::uint64_t> size = {});

}  // namespace bmp2zqi
