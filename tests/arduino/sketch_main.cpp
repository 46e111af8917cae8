// SPDX-License-Identifier: MIT
// Runs a sketch on the emulated board as Arduino's core would: setup once,
// then loop (once here: the test needs it to end).
#include "Arduino.h"

void setup();
void loop();

SerialPort Serial;

extern "C" int board_main(void) {
    setup();
    loop();
    return 0;
}
