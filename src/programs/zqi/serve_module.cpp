// SPDX-License-Identifier: MIT
// The serve module's entry (serve_module.h), the one symbol it exports.
#include "programs/zqi/serve_module.h"

#include <cstring>
#include <new>

#include "programs/zqi/serve.h"

namespace bmp2zqi {
namespace {

// The server with its own copy of the picture code; nothing thrown leaves it.
int serveHere(const Options& options, std::FILE* err) noexcept {
    try {
        return runServe(options, err);
    } catch (const std::bad_alloc&) {
        std::fputs("zqi: serve: out of memory\n", err);
        return kFailure;
    }
}

const ServeFunctions kFunctions{.runServe = serveHere};

}  // namespace
}  // namespace bmp2zqi

extern "C" __attribute__((visibility("default"))) const void* zqi_serve_functions(
    const char* version) {
    return std::strcmp(version, ZQI_VERSION) == 0 ? &bmp2zqi::kFunctions : nullptr;
}
