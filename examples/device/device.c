// SPDX-License-Identifier: MIT
/*
 * How a device shows a .zqi picture with zqi.h: the file comes in 64-byte
 * chunks (as from flash or an SD card), the decoder streams frame bytes to the
 * row helper, and every finished row lands in one small row buffer, which is
 * then "sent to the panel": printed as text, one character per level.
 *
 *     device [--planes] [--invert] picture.zqi
 *
 * --planes asks for rows as two 1-bit planes instead of packed 2-bit pixels;
 * --invert maps the levels for a panel whose black is 0.
 */
#include <stdio.h>
#include <string.h>

#define ZQI_IMPLEMENTATION
#include "zqi.h"

/* A 320-pixel panel: wider pictures are cut to it. */
#define PANEL_WIDTH 320

static const char kShades[4] = {' ', '.', '+', '#'}; /* white to black */

struct panel {
    int layout;
    int inverted;
};

static void show_row(void* user, unsigned y, unsigned width, const uint8_t* row, size_t size) {
    const struct panel* panel = (const struct panel*)user;
    char text[PANEL_WIDTH + 2];
    unsigned x, level;
    (void)y;
    if (width > PANEL_WIDTH) width = PANEL_WIDTH;
    for (x = 0; x < width; ++x) {
        if (panel->layout == ZQI_PLANES) {
            const unsigned bit = 7 - x % 8;
            level = (unsigned)((row[x / 8] >> bit & 1) << 1 | (row[size / 2 + x / 8] >> bit & 1));
        } else {
            level = (unsigned)(row[x / 4] >> (6 - 2 * (x % 4)) & 3);
        }
        text[x] = kShades[panel->inverted ? 3 - level : level];
    }
    text[x] = '\n';
    text[x + 1] = '\0';
    fputs(text, stdout);
}

int main(int argc, char** argv) {
    static const uint8_t kInverted[4] = {3, 2, 1, 0};
    static uint8_t row_buffer[PANEL_WIDTH / 4];
    struct panel panel = {ZQI_PACKED, 0};
    const char* name = NULL;
    uint8_t chunk[64];
    zqi_stream stream;
    zqi_rows rows;
    size_t got, offset;
    int i, code;
    FILE* file;

    for (i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--planes") == 0) {
            panel.layout = ZQI_PLANES;
        } else if (strcmp(argv[i], "--invert") == 0) {
            panel.inverted = 1;
        } else {
            name = argv[i];
        }
    }
    if (!name) {
        fputs("usage: device [--planes] [--invert] picture.zqi\n", stderr);
        return 2;
    }
    file = fopen(name, "rb");
    if (!file) {
        perror(name);
        return 1;
    }
    zqi_rows_init(&rows, &stream, panel.layout, panel.inverted ? kInverted : NULL, row_buffer,
                  sizeof row_buffer, show_row, &panel);
    zqi_stream_init(&stream, zqi_rows_sink, &rows);
    /* After a fault the stream only counts bytes; reading on to the end lets
     * it tell a damaged payload from a file cut short. */
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) zqi_stream_push(&stream, chunk, got);
    fclose(file);
    code = zqi_stream_end(&stream, NULL, &offset);
    if (code != 0) {
        fprintf(stderr, "device: %s: offset %lu: %s\n", name, (unsigned long)offset,
                zqi_error_text(code));
        return 1;
    }
    return 0;
}
