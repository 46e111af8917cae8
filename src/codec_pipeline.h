// SPDX-License-Identifier: MIT
// What the front door (codec.cpp) asks of the pixel pipeline
// (codec_pipeline.cpp); programs use codec.h.
#pragma once

#include <cstdint>
#include <vector>

#include "codec.h"

namespace bmp2zqi {

// Whether `picture` describes pixels that fit in `maxPixels`.
Error checkPicture(const Picture& picture, std::int64_t maxPixels = kMaxPixels);

// One level index per pixel by the options' method. The picture and the
// options are checked beforehand (an unknown method never comes here).
std::vector<std::uint8_t> levelsOf(const Picture& picture, const EncodeOptions& options);

}  // namespace bmp2zqi
