/* SPDX-License-Identifier: MIT */
/* What the emulated Cortex-M0 board gives a program: its output and exit
 * through semihosting, the picture linked into flash, and SysTick. */
#ifndef M0_BOARD_H
#define M0_BOARD_H

#include <stddef.h>
#include <stdint.h>

void board_write(const char* text);
void board_exit(int status);
const uint8_t* board_picture(size_t* size);
/* SysTick at the processor clock, counting down from 2^24 - 1. */
void board_ticks_start(void);
uint32_t board_ticks(void);
/* The deepest the stack went below `top` since board_stack_paint(top). */
void board_stack_paint(const void* top);
size_t board_stack_depth(const void* top);

/* The program's own part: called after start-up; its result is the exit
 * status. */
int board_main(void);

#endif
