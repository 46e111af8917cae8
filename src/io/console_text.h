// SPDX-License-Identifier: MIT
// Names as the console shows them: a file name is the user's text, and may
// hold bytes that a terminal takes as commands.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace bmp2zqi {

// `name` with every control character (C0, DEL, C1) and every byte that is
// not part of valid UTF-8 written as \xHH, and a backslash as \\, so that
// the line cannot move the cursor, change colours or retitle the window,
// and two different names never look alike. Printable text, UTF-8 included,
// stays as it is.
std::string printableName(std::string_view name);

// The length of the valid UTF-8 sequence at the start of `text` (not empty),
// or 0 when it starts with a byte that is not part of one.
std::size_t utf8Length(std::string_view text);

}  // namespace bmp2zqi
