// SPDX-License-Identifier: MIT
// zqi's inputs and the names of its outputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "programs/zqi/options.h"

namespace bmp2zqi {

struct Input {
    std::vector<std::uint8_t> bytes;  // the whole input, or only its start when tooLong
    Error error;                      // the system's refusal (kSystem, with errno)
    bool tooLong = false;
};

// Reads a file, or `in` for "-", up to `limit` bytes.
Input readInput(const std::string& name, std::FILE* in, std::size_t limit);

// Adds to `names` the names that the list `list` (a file, or `in` for "-")
// holds, each ended by `end` (or by the list's end); empty names are none,
// and "-" is the file of that name.
// The system's refusal (kSystem, with errno) when the list cannot be read.
Error readNameList(const std::string& list, char end, std::FILE* in,
                   std::vector<std::string>& names);

// Where the output of `input` goes: -o as given, else the input's name with
// `extension` in -d or beside the input.
std::string outputName(const Options& options, const std::string& input,
                       std::string_view extension);

}  // namespace bmp2zqi
