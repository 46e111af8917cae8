// SPDX-License-Identifier: MIT
// encode --results: one line of JSON per input, for schedulers and retry
// scripts (docs/SCALING.md and man zqi describe the fields).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bmp2zqi {

enum class Outcome : std::uint8_t { kConverted, kSkipped, kFailed };

struct ResultLine {
    std::string_view input;
    std::string_view output;  // "" for none
    Outcome outcome = Outcome::kFailed;
    std::string_view reason;             // "" for none
    std::optional<std::uint64_t> bytes;  // the output's size, when there is one
    std::int64_t milliseconds = 0;
};

// The line, without its line feed.
std::string resultJson(const ResultLine& line);

// `text` as a JSON string. A file name is bytes: a byte that is not part of
// valid UTF-8 is written as \udcXX (XX the byte), the form in which Python's
// json and os.fsencode (surrogateescape) give the very bytes back.
std::string jsonString(std::string_view text);

}  // namespace bmp2zqi
