// SPDX-License-Identifier: MIT
// The picture module's entry (modules.h), the one symbol it exports.
#include <cstring>

#include "io/module_guard.h"
#include "io/modules.h"
#include "io/picture_io.h"

namespace bmp2zqi {
namespace {

const PictureFunctions kFunctions{
    .startPictureLibrary = BMP2ZQI_GUARDED(startPictureLibrary),
    .setPictureThreads = BMP2ZQI_GUARDED(setPictureThreads),
    .recogniseFormat = BMP2ZQI_GUARDED(recogniseFormat),
    .loadPicture = BMP2ZQI_GUARDED(loadPicture),
    .loadPictureFile = BMP2ZQI_GUARDED(loadPictureFile),
    .truncatedBmpReason = BMP2ZQI_GUARDED(truncatedBmpReason),
};

}  // namespace
}  // namespace bmp2zqi

extern "C" __attribute__((visibility("default"))) const void* zqi_picture_functions(
    const char* version) {
    return std::strcmp(version, ZQI_VERSION) == 0 ? &bmp2zqi::kFunctions : nullptr;
}
