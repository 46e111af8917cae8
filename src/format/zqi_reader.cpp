// SPDX-License-Identifier: MIT
#include "format/zqi_reader.h"

#include <algorithm>
#include <string>

// The library's own copy of the device decoder, kept out of its symbols so
// that a program may compile zqi.h itself as well.
#define ZQI_STATIC
#define ZQI_IMPLEMENTATION
#include "zqi.h"

namespace bmp2zqi {

Error zqiFault(int code, std::size_t offset) {
    return {Error::Kind::kBadFile, "offset " + std::to_string(offset) + ": " + zqi_error_text(code),
            offset};
}

Error decodePayload(std::int32_t method, std::span<const std::uint8_t> payload,
                    std::span<const std::uint8_t> previous, std::span<std::uint8_t> frame,
                    std::size_t offsetBase) {
    // Skipped bytes keep what the frame holds: the previous frame, with 0
    // where it is shorter.
    const std::size_t kept = std::min(previous.size(), frame.size());
    std::copy_n(previous.begin(), kept, frame.begin());
    std::fill(frame.begin() + static_cast<std::ptrdiff_t>(kept), frame.end(), 0);
    std::size_t at = 0;
    const int code =
        zqi_decode_payload(method, payload.data(), payload.size(), frame.data(), frame.size(), &at);
    return code == ZQI_OK ? Error{} : zqiFault(code, offsetBase + at);
}

Error readZqi(std::span<const std::uint8_t> file, ZqiImage& image) {
    zqi_info info;
    std::size_t at = 0;
    int code = zqi_decode(file.data(), file.size(), &info, nullptr, 0, &at);
    std::vector<std::uint8_t> frame;
    if (code == ZQI_OK) {
        frame.resize(info.frame_size);
        // A null frame asks for the header alone: an empty frame still has
        // its payload checked.
        std::uint8_t none = 0;
        code = zqi_decode(file.data(), file.size(), &info, frame.empty() ? &none : frame.data(),
                          frame.size(), &at);
    }
    if (code != ZQI_OK) return zqiFault(code, at);
    image =
        ZqiImage{static_cast<std::uint16_t>(info.width), static_cast<std::uint16_t>(info.height),
                 info.method, info.fill, std::move(frame)};
    return {};
}

}  // namespace bmp2zqi
