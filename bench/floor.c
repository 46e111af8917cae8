// SPDX-License-Identifier: MIT
/* The floor for a whole-process comparison: what any converter must pay to
 * read a 320 x 240 BMP, print the converter's 12 console lines and write a
 * 19220-byte output file, linked like the converter.
 *
 *   floor INPUT.bmp      reads every byte of INPUT.bmp, writes INPUT.bmp.zqi */
#include <stdio.h>
#include <string.h>
#include <time.h>

int main(int argc, char** argv) {
    static unsigned char input[1 << 20];
    static unsigned char output[19220];
    if (argc != 2) {
        fprintf(stderr, "usage: floor INPUT.bmp\n");
        return 2;
    }
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    puts("bmp2zqi v2.4 (25/02/23): 24-bit BMP to four-grey .zqi");
    puts("-----------------------------------------------------");
    FILE* in = fopen(argv[1], "rb");
    if (!in) return 1;
    size_t got = fread(input, 1, sizeof input, in);
    fclose(in);
    printf("%s : %d x %d x %d\n", argv[1], 320, 240, 24);
    puts("Converting 24bit -> 8Bit");
    puts("Ordered dithering");
    puts("Converting to 4 pixels per byte");
    puts("Creating fake previous frame");
    puts("Compression: ");
    printf("+ RAW Size:%d\n", 19200);
    memcpy(output, input, got < sizeof output ? got : sizeof output);
    char name[4096];
    snprintf(name, sizeof name, "%s.zqi", argv[1]);
    printf("Saving as %s...\n", name);
    FILE* out = fopen(name, "wb");
    if (!out || fwrite(output, 1, sizeof output, out) != sizeof output || fclose(out)) return 1;
    puts("Finished.\n");
    clock_gettime(CLOCK_MONOTONIC, &end);
    printf("Elapsed time: %ldms\n",
           (long)((end.tv_sec - start.tv_sec) * 1000 + (end.tv_nsec - start.tv_nsec) / 1000000));
    return 0;
}
