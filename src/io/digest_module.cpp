// SPDX-License-Identifier: MIT
// The digest module's entry (modules.h), the one symbol it exports.
#include <cstring>

#include "io/digest.h"
#include "io/module_guard.h"
#include "io/modules.h"

namespace bmp2zqi {
namespace {

const DigestFunctions kFunctions{
    .digestOf = BMP2ZQI_GUARDED(digestOf),
    .digestOfFile = BMP2ZQI_GUARDED(digestOfFile),
};

}  // namespace
}  // namespace bmp2zqi

extern "C" __attribute__((visibility("default"))) const void* zqi_digest_functions(
    const char* version) {
    return std::strcmp(version, ZQI_VERSION) == 0 ? &bmp2zqi::kFunctions : nullptr;
}
