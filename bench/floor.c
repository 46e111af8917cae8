// SPDX-License-Identifier: MIT
/* The floor for a whole-process comparison: what any converter must pay to
 * open a 320 x 240 BMP, read it whole and write a 19220-byte output file. */
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
    static unsigned char input[1 << 20];
    static unsigned char output[19220];
    if (argc != 3) {
        fprintf(stderr, "usage: floor INPUT OUTPUT\n");
        return 2;
    }
    FILE* in = fopen(argv[1], "rb");
    if (!in) return 1;
    size_t got = fread(input, 1, sizeof input, in);
    fclose(in);
    memcpy(output, input, got < sizeof output ? got : sizeof output);
    FILE* out = fopen(argv[2], "wb");
    if (!out || fwrite(output, 1, sizeof output, out) != sizeof output || fclose(out)) return 1;
    return 0;
}
