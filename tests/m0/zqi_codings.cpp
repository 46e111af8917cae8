// SPDX-License-Identifier: MIT
// Writes one .zqi picture in each of the four codings, with the project's
// own coders, so that the decoder can be run and measured on each:
//   zqi_codings INPUT.zqi PREFIX    (writes PREFIX-raw.zqi ... PREFIX-delta2.zqi)
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "format/zq1.h"
#include "format/zqi_writer.h"
// The decoder, private to this program (the library keeps its own copy private too).
#define ZQI_STATIC
#define ZQI_IMPLEMENTATION
#include "zqi.h"

using namespace bmp2zqi;
using Bytes = std::vector<std::uint8_t>;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: zqi_codings INPUT.zqi PREFIX\n", stderr);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const Bytes file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    zqi_info info;
    Bytes frame(65536 * 4);
    std::size_t at = 0;
    if (const int code = zqi_decode(file.data(), file.size(), &info, frame.data(), frame.size(), &at)) {
        std::fprintf(stderr, "zqi_codings: %s: offset %zu: %s\n", argv[1], at, zqi_error_text(code));
        return 1;
    }
    frame.resize(info.frame_size);
    static const char* kNames[] = {"raw", "rle", "delta1", "delta2"};
    for (const Method method : {kRaw, kRle, kDelta1, kDelta2}) {
        const std::uint8_t fill = mostCommonByte(frame);
        PreviousFrame previous;
        setPreviousFrame(previous, Bytes(frame.size(), fill));
        const std::int32_t size = method == kRaw      ? static_cast<std::int32_t>(frame.size())
                                  : method == kRle    ? rleSize(previous, frame)
                                  : method == kDelta1 ? delta1Size(previous, frame)
                                                      : delta2Size(previous, frame);
        Bytes payload(static_cast<std::size_t>(size));
        codeFrame(previous, method, frame, payload);
        const Bytes out = zqiFile(buildHeader(static_cast<std::int32_t>(info.width),
                                              static_cast<std::int32_t>(info.height), method, fill,
                                              size),
                                  payload);
        const std::string name = std::string(argv[2]) + "-" + kNames[method] + ".zqi";
        std::ofstream(name, std::ios::binary)
            .write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    }
    return 0;
}
