// SPDX-License-Identifier: MIT
// Any byte string as the converter's input file, through the BMP reader
// alone: it must refuse or deliver every row of width x 3 pixel bytes,
// whatever the headers say. Kept free of the pixel steps so that it runs fast.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "programs/bmp2zqi.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> copy(data, data + size);
    copy.push_back(0);  // so that even an empty input has a buffer; the stream ends before it
    std::FILE* in = fmemopen(copy.data(), size, "rb");
    static std::FILE* console = std::fopen("/dev/null", "w");
    if (!in || !console) std::abort();
    try {
        const bmp2zqi::Bitmap bitmap = bmp2zqi::readBitmap(in, "fuzz.bmp", console);
        if (!bitmap.refused) {
            // Rows `stride` bytes apart, 3 x width bytes each, the last one
            // without its filler.
            const auto rowBytes = static_cast<std::size_t>(bitmap.width) * 3;
            const auto rows = static_cast<std::size_t>(bitmap.height);
            if (rows > 0 && rowBytes > 0 &&
                (bitmap.stride < rowBytes ||
                 bitmap.pixels().size() < bitmap.stride * (rows - 1) + rowBytes)) {
                std::abort();
            }
        }
    } catch (const std::runtime_error&) {
        // Reported failures are handled endings, not crashes.
    }
    std::fclose(in);
    return 0;
}
