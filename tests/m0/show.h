/* SPDX-License-Identifier: MIT */
/* Decodes a .zqi file the way a device does and describes what came out, in
 * text that is the same wherever it runs: on the emulated Cortex-M0 and
 * natively. */
#ifndef M0_SHOW_H
#define M0_SHOW_H

#include <stddef.h>
#include <stdint.h>

typedef void (*show_put)(const char* text);

/* Streams `file` in 64-byte chunks (on an AVR `file` is in flash, and each
 * chunk is copied to RAM first) through zqi_rows into an 80-byte row
 * buffer and puts: each row as text (one character per level, white to
 * black " .+#", cut to 320 pixels), the frame's length, FNV-1a hash and (up
 * to 128 bytes) its bytes in hex, then "ok W x H method M" or
 * "error CODE at OFFSET: TEXT". Returns 0 for an accepted file. */
int show(const uint8_t* file, size_t size, show_put put);

#endif
