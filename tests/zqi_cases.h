// SPDX-License-Identifier: MIT
// Generated .zqi files, good and damaged, for comparing readers: the same
// index gives the same bytes on every platform (mt19937's output is fixed by
// the C++ standard; its distributions are not, so none is used).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bmp2zqi::testing {

// File number `index`: a file coded by the converter's coders, the same with
// bytes changed, cut short or added, a well-formed header over a random or
// nearly valid payload, or random bytes.
std::vector<std::uint8_t> generatedZqi(std::uint32_t index);

// 32-bit FNV-1a, to record a decoded frame in a table line.
std::uint32_t fnv1a(const std::vector<std::uint8_t>& bytes);

}  // namespace bmp2zqi::testing
