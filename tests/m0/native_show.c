/* SPDX-License-Identifier: MIT */
/* The same decode natively, for the emulated board's output to be compared
 * with: native_show FILE.zqi */
#include <stdio.h>
#include <stdlib.h>

#include "show.h"

static void put(const char* text) { fputs(text, stdout); }

int main(int argc, char** argv) {
    static uint8_t file[65536 + 64];
    size_t size;
    FILE* in;
    if (argc != 2 || !(in = fopen(argv[1], "rb"))) {
        fputs("usage: native_show FILE.zqi\n", stderr);
        return 2;
    }
    size = fread(file, 1, sizeof file, in);
    fclose(in);
    return show(file, size, put);
}
