// SPDX-License-Identifier: MIT
// Any byte string as a panel profile (the text of zqi --panel): reading it
// either refuses it with one line that names the line at fault, or gives
// options that the front door takes, whose levels and tone then encode a
// small picture, tone steps and all, to levels 0 to 3.
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace bmp2zqi;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const PanelProfile profile = readPanel(text);
    if (profile.error) {
        const std::string& message = profile.error.message;
        if (profile.error.kind != Error::Kind::kInvalidOptions || !message.starts_with("line ") ||
            message.find('\n') != std::string::npos) {
            std::fprintf(stderr, "bad refusal: %s\n", message.c_str());
            std::abort();
        }
        return 0;
    }
    constexpr std::int32_t kWidth = 23, kHeight = 9;
    std::vector<std::uint8_t> grey(kWidth * kHeight);
    for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<std::uint8_t>(i * 37);
    const Encoded encoded =
        encode({grey, kWidth, kHeight, 0, PixelFormat::kGrey}, takenOptions(profile.options));
    if (encoded.error) {
        std::fprintf(stderr, "a profile read is refused: %s\n", encoded.error.message.c_str());
        std::abort();
    }
    const Decoded decoded = decode(encoded.file);
    if (decoded.error || decoded.width != kWidth || decoded.height != kHeight) std::abort();
    return 0;
}
