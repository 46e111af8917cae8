/* SPDX-License-Identifier: MIT */
#include "show.h"

#if defined(__AVR__)
#include <avr/pgmspace.h>
#endif

#define ZQI_IMPLEMENTATION
#include "zqi.h"

#define PANEL_WIDTH 320
#define CHUNK 64
#define KEPT 128

struct seen {
    zqi_rows rows;
    show_put put;
    uint32_t hash, count;
    uint8_t kept[KEPT];
};

/* No C library on the board: numbers are formatted here. */
static char* put_unsigned(char* out, uint32_t value, unsigned base, unsigned digits) {
    char reversed[12];
    unsigned n = 0;
    do {
        reversed[n++] = "0123456789abcdef"[value % base];
        value /= base;
    } while (value > 0 || n < digits);
    while (n > 0) *out++ = reversed[--n];
    *out = '\0';
    return out;
}

static char* put_text(char* out, const char* text) {
    while (*text) *out++ = *text++;
    *out = '\0';
    return out;
}

static void text_row(void* user, unsigned y, unsigned width, const uint8_t* row, size_t size) {
    static const char kShades[4] = {' ', '.', '+', '#'};
    const struct seen* seen = (const struct seen*)user;
    char line[PANEL_WIDTH + 2];
    unsigned x;
    (void)y;
    (void)size;
    if (width > PANEL_WIDTH) width = PANEL_WIDTH;
    for (x = 0; x < width; ++x) line[x] = kShades[row[x / 4] >> (6 - 2 * (x % 4)) & 3];
    line[x] = '\n';
    line[x + 1] = '\0';
    seen->put(line);
}

/* Between the stream and the row helper: the frame bytes are hashed, and
 * the first ones kept, on their way. */
static void frame_bytes(void* user, const uint8_t* bytes, size_t count) {
    struct seen* seen = (struct seen*)user;
    size_t i;
    for (i = 0; i < count; ++i) {
        seen->hash = (seen->hash ^ bytes[i]) * 16777619u;
        if (seen->count < KEPT) seen->kept[seen->count] = bytes[i];
        ++seen->count;
    }
    zqi_rows_sink(&seen->rows, bytes, count);
}

int show(const uint8_t* file, size_t size, show_put put) {
    static uint8_t row_buffer[PANEL_WIDTH / 4];
    struct seen seen;
    zqi_stream stream;
    zqi_info info;
    char line[64], *out; /* small: an ATmega328P has 2 KB of RAM for everything */
    size_t at, offset;
    uint32_t i;
    int code;

    seen.put = put;
    seen.hash = 2166136261u;
    seen.count = 0;
    zqi_stream_init(&stream, frame_bytes, &seen);
    zqi_rows_init(&seen.rows, &stream, ZQI_PACKED, NULL, row_buffer, sizeof row_buffer, text_row,
                  &seen);
    for (at = 0; at < size; at += CHUNK) {
        const size_t n = size - at < CHUNK ? size - at : CHUNK;
#if defined(__AVR__)
        /* An AVR keeps the file in flash: each chunk is copied to RAM. */
        uint8_t chunk[CHUNK];
        memcpy_P(chunk, file + at, n);
        zqi_stream_push(&stream, chunk, n);
#else
        zqi_stream_push(&stream, file + at, n);
#endif
    }
    code = zqi_stream_end(&stream, &info, &offset);

    out = put_text(line, "frame ");
    out = put_unsigned(out, seen.count, 10, 1);
    out = put_text(out, " bytes, fnv1a ");
    out = put_unsigned(out, seen.hash, 16, 8);
    if (seen.count <= KEPT) {
        put_text(out, ":");
        put(line);
        for (i = 0; i < seen.count; ++i) {
            out = put_text(line, " ");
            put_unsigned(out, seen.kept[i], 16, 2);
            put(line);
        }
        out = line;
    }
    put_text(out, "\n");
    put(line);

    if (code == 0) {
        out = put_text(line, "ok ");
        out = put_unsigned(out, info.width, 10, 1);
        out = put_text(out, " x ");
        out = put_unsigned(out, info.height, 10, 1);
        out = put_text(out, " method ");
        out = put_unsigned(out, (uint32_t)info.method, 10, 1);
    } else {
        out = put_text(line, "error -");
        out = put_unsigned(out, (uint32_t)-code, 10, 1);
        out = put_text(out, " at ");
        out = put_unsigned(out, (uint32_t)offset, 10, 1);
        out = put_text(out, ": ");
        out = put_text(out, zqi_error_text(code));
    }
    put_text(out, "\n");
    put(line);
    return code != 0;
}
