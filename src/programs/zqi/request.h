// SPDX-License-Identifier: MIT
// What zqi serve reads from a request: the picture's path inside the root,
// the format its extension names, and the options of its query, read by
// zqi's own table of options so that ranges and messages have one owner.
// Plain code without the HTTP library, so that a fuzzer can drive it.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "programs/zqi/options.h"

namespace bmp2zqi {

// %XX escapes decoded (and '+' as a space, for a query); false for a bad
// escape or a NUL.
bool percentDecode(std::string_view text, bool plusIsSpace, std::string& decoded);

struct AskedPath {
    std::string stem;       // "photos/cat": inside the root, without the extension
    std::string extension;  // ".zqi", lower case
};

// Reads a request's path as sent ("/photos/cat.zqi", still escaped): no
// "..", no empty or hidden part, no NUL or control character.
// A refusal is a usage error or a kNotFound, its message one line.
Result<AskedPath> readPath(std::string_view raw);

// The extensions of the pictures that a path's stem may name, in the order
// they are looked for.
std::span<const std::string_view> sourceExtensions();

// Sets the format that `extension` names; false for none.
bool formatOfExtension(std::string_view extension, Options& options);

// The extension of the chosen format's output.
std::string_view extensionOf(const Options& options);

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// Splits a query ("fit=320x240&dither=atkinson"), leaving the parts escaped.
QueryPairs splitQuery(std::string_view query);

// The most pixels a request may have the search dither (1024 x 1024).
inline constexpr std::int64_t kMaxSearchPixels = std::int64_t{1} << 20;

// Lays the query's options (escaped names and values) over the server's,
// then checks them together as encode does. A request's --fit or --fill
// replaces the server's. Refusals are usage errors. The names of parameters that
// are no option of zqi's are added to `ignored`, and change nothing.
Error applyQuery(const QueryPairs& query, Options& options,
                 std::vector<std::string>* ignored = nullptr);

// The options that shape an output, as one text: a part of the ETag and of
// the cache's key.
std::string optionKey(const Options& options);

// What serve answers with for the chosen format.
std::string_view contentType(const Options& options);

}  // namespace bmp2zqi
