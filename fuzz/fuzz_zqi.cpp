// SPDX-License-Identifier: MIT
// Any byte string through the .zqi reader and the BMP writer of zqi2bmp.
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "codec.h"
#include "format/zq1.h"
#include "format/zqi_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The payload alone (from byte 2 on) into a frame of the size bytes 0
    // and 1 give, through the library's own entry, with guard bytes after it.
    if (size >= 3) {
        constexpr std::size_t kGuard = 64;
        const std::size_t frameSize = std::size_t{data[0]} * 4 + data[1] % 4;
        std::vector<std::uint8_t> frame(frameSize + kGuard, 0xA5);
        bmp2zqi::decodePayload(data[1] >> 6, std::span(data + 2, size - 2), std::span(data, size),
                               std::span(frame.data(), frameSize));
        for (std::size_t i = frameSize; i < frame.size(); ++i) {
            if (frame[i] != 0xA5) std::abort();
        }
    }
    bmp2zqi::ZqiImage image;
    if (const bmp2zqi::Error fault = bmp2zqi::readZqi(std::span(data, size), image)) {
        // Every refusal must say why, and where.
        if (fault.message.empty() || !fault.offset || *fault.offset > size) std::abort();
        return 0;
    }
    const auto bmp = bmp2zqi::zqiToBmp(image.width, image.height, image.frame);
    const std::size_t rowBytes = (3u * image.width + 3) & ~std::size_t{3};
    if (bmp.size() != 54 + rowBytes * image.height) std::abort();
    return 0;
}
