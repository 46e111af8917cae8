// SPDX-License-Identifier: MIT
// zqi serve: converts the pictures of a folder, or posted ones, over HTTP
// (docs/SERVE.md), on GNU libmicrohttpd where zqi was built with it.
#pragma once

#include <cstdio>

#include "programs/zqi/options.h"

namespace bmp2zqi {

// Serves until SIGINT, SIGTERM or SIGHUP, then drains; the exit status.
int runServe(const Options& options, std::FILE* err);

}  // namespace bmp2zqi
