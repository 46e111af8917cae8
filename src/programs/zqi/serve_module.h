// SPDX-License-Identifier: MIT
// zqi serve as a module (io/module_loader.h): the server with
// libmicrohttpd, which brings GnuTLS and ten more libraries, and its own
// copy of zqi's run and picture code. zqi's runServe (serve_loader.cpp)
// loads it and calls the module's; tests that link zqi_cli call serve.cpp's
// directly.
#pragma once

#include <cstdio>

#include "programs/zqi/options.h"

namespace bmp2zqi {

inline constexpr const char* kServeModuleFile = "zqi-serve.so";
inline constexpr const char* kServeModuleEntry = "zqi_serve_functions";

struct ServeFunctions {
    int (*runServe)(const Options& options, std::FILE* err);
};

}  // namespace bmp2zqi
