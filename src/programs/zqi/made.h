// SPDX-License-Identifier: MIT
// What an output was made from, kept with it so that encode --update leaves
// an output alone when it is what the same source and options would make
// again: the extended attribute user.zqi.made, written on the temporary file
// before it takes the output's name (docs/SCALING.md shows its form).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "io/digest.h"
#include "programs/zqi/options.h"

namespace bmp2zqi {

inline constexpr const char* kMadeAttribute = "user.zqi.made";

// The digest of what shapes an output's bytes: zqi's version and every
// option that changes them, as values (not as typed: --fit=8x8 and --fit
// 8x8, a profile's key and its option, are one recipe).
std::string recipeOf(const Options& options);

// The attribute's value for an output of `bytes` made from a source of
// digest `source` with recipe `recipe`.
std::string madeRecord(const std::string& source, const std::string& recipe,
                       std::span<const std::uint8_t> bytes);

enum class Freshness : std::uint8_t {
    kMissing,     // no output yet
    kUnrecorded,  // an output that says nothing of what made it
    kStale,       // made from other bytes or options, or changed since
    kCurrent,     // what the source and options would make again
};
// How the output `target` stands against a source of digest `source`.
// `size` is the output's as a look at it found, if one did (digestOfFile).
Freshness freshnessOf(const std::string& target, const std::string& source,
                      const std::string& recipe, std::optional<std::uint64_t> size = {});

}  // namespace bmp2zqi
