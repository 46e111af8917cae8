/* SPDX-License-Identifier: MIT */
/* The ATmega328P's program: shows the picture in its flash on the serial
 * port (USART0, which simavr prints), then "exit N", and stops with the
 * interrupts off, which ends the simulation. The picture is either
 * `zqi encode --format c --name picture`'s header (PICTURE_HEADER) or a
 * .zqi file linked in by avr-objcopy. */
#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/pgmspace.h>
#include <avr/sleep.h>

#include "show.h"

#if defined(PICTURE_HEADER)
#include PICTURE_HEADER
#define PICTURE_FILE picture
#define PICTURE_SIZE ((size_t)PICTURE_BYTES)
#else
extern const uint8_t _binary_picture_bin_start[] PROGMEM;
extern const uint8_t _binary_picture_bin_end[] PROGMEM;
#define PICTURE_FILE _binary_picture_bin_start
#define PICTURE_SIZE ((size_t)(_binary_picture_bin_end - _binary_picture_bin_start))
#endif

static void put(const char* text) {
    for (; *text; ++text) {
        while (!(UCSR0A & (1 << UDRE0))) {
        }
        UDR0 = (uint8_t)*text;
    }
}

int main(void) {
    int status;
    UCSR0B = 1 << TXEN0;
    status = show(PICTURE_FILE, PICTURE_SIZE, put);
    put(status == 0 ? "exit 0\n" : "exit 1\n");
    cli();
    sleep_mode();
    return 0;
}
