/* SPDX-License-Identifier: MIT */
/* The board's program: shows the picture linked into its flash. */
#include "board.h"
#include "show.h"

int board_main(void) {
    size_t size;
    const uint8_t* file = board_picture(&size);
    return show(file, size, board_write);
}
