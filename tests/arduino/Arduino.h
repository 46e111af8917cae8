// SPDX-License-Identifier: MIT
// The few Arduino calls that the example sketch makes, on the emulated
// board: Serial writes through semihosting. Not Arduino's own header.
#pragma once

#include <stddef.h>
#include <stdint.h>

extern "C" {
#include "board.h"
}

struct SerialPort {
    void begin(unsigned long) {}
    size_t print(const char* text) {
        board_write(text);
        return 0;
    }
    size_t print(unsigned long value) {
        char digits[12], *at = digits + sizeof digits - 1;
        *at = '\0';
        do {
            *--at = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value > 0);
        return print(at);
    }
    size_t println(const char* text) {
        print(text);
        return print("\n");
    }
};

extern SerialPort Serial;
