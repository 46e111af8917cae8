// SPDX-License-Identifier: MIT
// Codes a frame with each delta coding and reads it back through the
// installed headers and library, and through the installed <zqi.h> compiled
// here beside the library's own copy.
#include <bmp2zqi/zq1.h>
#define ZQI_IMPLEMENTATION
#include <zqi.h>

#include <cstdio>
#include <vector>

int main() {
    const std::vector<std::uint8_t> frame = {0x55, 0x55, 0xAA, 0xAA, 0x55, 0x00};
    const std::vector<std::uint8_t> fake(frame.size(), 0x55);
    bmp2zqi::setPreviousFrame(fake);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(bmp2zqi::delta2Size(frame)));
    bmp2zqi::codeDelta2(frame, out);
    std::vector<std::uint8_t> decoded(frame.size());
    const std::string error = bmp2zqi::decodePayload(bmp2zqi::kDelta2, out, fake, decoded);
    std::vector<std::uint8_t> again = fake;
    const int code =
        zqi_decode_payload(ZQI_DELTA2, out.data(), out.size(), again.data(), again.size(), nullptr);
    if (!error.empty() || decoded != frame || out.size() != 7 || code != ZQI_OK || again != frame) {
        std::fprintf(stderr, "round trip failed: %s\n", error.c_str());
        return 1;
    }
    std::puts("consumer ok");
    return 0;
}
