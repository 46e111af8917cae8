// SPDX-License-Identifier: MIT
// Writes one .zqi picture in each of the four codings, with the project's
// own coders, so that the decoder can be run and measured on each:
//   zqi_codings INPUT.zqi PREFIX    (writes PREFIX-raw.zqi ... PREFIX-delta2.zqi)
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "format/zqi_reader.h"
#include "format/zqi_writer.h"

using namespace bmp2zqi;
using Bytes = std::vector<std::uint8_t>;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: zqi_codings INPUT.zqi PREFIX\n", stderr);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const Bytes file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ZqiImage image;
    if (const Error fault = readZqi(file, image)) {
        std::fprintf(stderr, "zqi_codings: %s: %s\n", argv[1], fault.message.c_str());
        return 1;
    }
    static const char* kNames[] = {"raw", "rle", "delta1", "delta2"};
    for (const Method method : {kRaw, kRle, kDelta1, kDelta2}) {
        const Bytes out = zqiFileIn(method, image.frame, image.width, image.height);
        const std::string name = std::string(argv[2]) + "-" + kNames[method] + ".zqi";
        std::ofstream(name, std::ios::binary)
            .write(reinterpret_cast<const char*>(out.data()),
                   static_cast<std::streamsize>(out.size()));
    }
    return 0;
}
