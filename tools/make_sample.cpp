// SPDX-License-Identifier: MIT
// Writes the bundled sample picture: make_sample OUTPUT.bmp
#include <cstdio>

#include "pictures.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sample OUTPUT.bmp\n");
        return 2;
    }
    constexpr int kWidth = 320, kHeight = 240;
    const auto file =
        bmp2zqi::pictures::makeBmp(kWidth, kHeight, bmp2zqi::pictures::photo(kWidth, kHeight));
    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out || std::fwrite(file.data(), 1, file.size(), out) != file.size() || std::fclose(out)) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
