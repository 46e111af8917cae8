/* SPDX-License-Identifier: MIT */
/* Measures zqi.h on the board: the picture linked into flash is decoded
 * whole and its rows handed to a display that takes them (a row function
 * that only counts them), with SysTick read before and after. Under QEMU's
 * -icount shift=0 every instruction takes one nanosecond of the board's
 * time, and SysTick runs at the 16 MHz processor clock: 62.5 instructions a
 * tick. Prints one line a measurement:
 *   NAME ticks T stack S rows R
 * where S is how many bytes of stack the work took below the caller. */
#include "board.h"
#include "zqi.h"

#define PANEL_WIDTH 320

static const uint8_t* file;
static size_t file_size;
static uint8_t row_buffer[PANEL_WIDTH / 4];
static zqi_stream stream;
static zqi_rows rows;
static volatile uint32_t rows_shown, sink_calls;
static int verdict;

/* The display: takes each row (a real one would send it to the panel). */
static void show_row(void* user, unsigned y, unsigned width, const uint8_t* row, size_t size) {
    (void)user, (void)y, (void)width, (void)row, (void)size;
    ++rows_shown;
}

/* Frame bytes that go nowhere: the decoder's own cost. */
static void drop_bytes(void* user, const uint8_t* bytes, size_t count) {
    (void)user, (void)bytes, (void)count;
    ++sink_calls;
}

static void push(size_t chunk) {
    size_t at;
    for (at = 0; at < file_size; at += chunk) {
        zqi_stream_push(&stream, file + at, file_size - at < chunk ? file_size - at : chunk);
    }
    verdict |= zqi_stream_end(&stream, NULL, NULL);
}

static void rows_of(int layout, size_t chunk) {
    zqi_stream_init(&stream, zqi_rows_sink, &rows);
    zqi_rows_init(&rows, &stream, layout, NULL, row_buffer, sizeof row_buffer, show_row, NULL);
    push(chunk);
}

static void packed_whole(void) { rows_of(ZQI_PACKED, file_size); }
static void packed_chunks(void) { rows_of(ZQI_PACKED, 64); }
static void planes_whole(void) { rows_of(ZQI_PLANES, file_size); }

static void bytes_whole(void) {
    zqi_stream_init(&stream, drop_bytes, NULL);
    push(file_size);
}

static void nothing(void) {}

/* 1 + 2 x 50000 instructions: the count that SysTick is checked against. */
static void known_loop(void) {
    __asm__ volatile(".syntax unified\n ldr r2, =50000\n 1: subs r2, r2, #1\n bne 1b\n"
                     :
                     :
                     : "r2", "cc");
}

static char* put_text(char* out, const char* text) {
    while (*text) *out++ = *text++;
    return out;
}

static char* put_number(char* out, uint32_t value) {
    char reversed[12];
    unsigned n = 0;
    do {
        reversed[n++] = (char)('0' + value % 10);
        value /= 10;
    } while (value > 0);
    while (n > 0) *out++ = reversed[--n];
    return out;
}

static void measure(const char* name, void (*work)(void)) {
    char line[96], *out;
    uint32_t before, after;
    uintptr_t top;
    __asm__ volatile("mov %0, sp" : "=r"(top));
    rows_shown = 0;
    board_stack_paint((const void*)top);
    board_ticks_start();
    before = board_ticks();
    work();
    after = board_ticks();
    out = put_text(line, name);
    out = put_text(out, " ticks ");
    out = put_number(out, (before - after) & 0xFFFFFF);
    out = put_text(out, " stack ");
    out = put_number(out, (uint32_t)board_stack_depth((const void*)top));
    out = put_text(out, " rows ");
    out = put_number(out, rows_shown);
    out = put_text(out, "\n");
    *out = '\0';
    board_write(line);
}

int board_main(void) {
    file = board_picture(&file_size);
    measure("nothing", nothing);
    measure("known-100001", known_loop);
    measure("bytes", bytes_whole);
    measure("rows", packed_whole);
    measure("rows-64", packed_chunks);
    measure("planes", planes_whole);
    if (verdict != 0) board_write("the picture was refused\n");
    return verdict != 0;
}
