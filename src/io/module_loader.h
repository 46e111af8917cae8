// SPDX-License-Identifier: MIT
// zqi's modules: parts of zqi whose shared libraries cost more to load than
// most commands take (libvips and its hundred, GnuTLS under libmicrohttpd),
// built as shared objects that zqi loads with dlopen when a command first
// needs them (bench/README.md). Each module exports one function, its entry,
// that returns its table of functions when given the version zqi was built
// with, and nothing for another.
#pragma once

#include <string>

namespace bmp2zqi {

// The module `file`'s table, from the program's own folder (the build tree)
// or from ZQI_MODULE_DIR relative to it (an installation); nullptr with the
// reason in `reason` when it is missing, does not load or is of another build.
const void* loadModule(const char* file, const char* entry, std::string& reason);

}  // namespace bmp2zqi
