/* SPDX-License-Identifier: MIT */
/* Start-up for a bare Cortex-M0 without a C library: the vector table, a
 * reset handler that sets up .data and .bss, and ARM semihosting calls, which
 * QEMU answers on the host. */
#include "board.h"

extern uint32_t __stack_top, __data_start, __data_end, __data_load, __bss_start, __bss_end;
extern const uint8_t __picture_start[], __picture_end[];

#define SYS_WRITE0 0x04
#define SYS_EXIT 0x18
#define ADP_STOPPED_APPLICATION_EXIT 0x20026
#define ADP_STOPPED_RUN_TIME_ERROR 0x20023

#define REG(address) (*(volatile uint32_t*)(address))
#define SYST_CSR REG(0xE000E010)
#define SYST_RVR REG(0xE000E014)
#define SYST_CVR REG(0xE000E018)

static uint32_t semihost(uint32_t op, const void* arg) {
    register uint32_t r0 __asm__("r0") = op;
    register const void* r1 __asm__("r1") = arg;
    __asm__ volatile("bkpt 0xab" : "+r"(r0) : "r"(r1) : "memory");
    return r0;
}

void board_write(const char* text) { semihost(SYS_WRITE0, text); }

void board_exit(int status) {
    /* On 32-bit ARM the reason itself is the argument: QEMU exits with 0 for
     * an application exit and 1 for anything else. */
    semihost(SYS_EXIT, (const void*)(uintptr_t)(status == 0 ? ADP_STOPPED_APPLICATION_EXIT
                                                             : ADP_STOPPED_RUN_TIME_ERROR));
    for (;;) {
    }
}

const uint8_t* board_picture(size_t* size) {
    *size = (size_t)(__picture_end - __picture_start);
    return __picture_start;
}

void board_ticks_start(void) {
    SYST_RVR = 0xFFFFFF;
    SYST_CVR = 0;
    SYST_CSR = 5; /* enabled, processor clock, no interrupt */
}

uint32_t board_ticks(void) { return SYST_CVR; }

/* The stack from the end of .bss up to 64 bytes below `top` is painted; the
 * lowest word that lost its paint is how deep calls from `top` went. */
#define PAINT 0xA5A5A5A5u

void board_stack_paint(const void* top) {
    volatile uint32_t* word = &__bss_end;
    while ((uintptr_t)word + 64 < (uintptr_t)top) *word++ = PAINT;
}

size_t board_stack_depth(const void* top) {
    const volatile uint32_t* word = &__bss_end;
    while ((uintptr_t)word < (uintptr_t)top && *word == PAINT) ++word;
    return (uintptr_t)top - (uintptr_t)word;
}

/* The compiler may turn loops and struct copies into these calls. */
void* memset(void* to, int value, size_t size);
void* memcpy(void* to, const void* from, size_t size);
void* memset(void* to, int value, size_t size) {
    uint8_t* out = (uint8_t*)to;
    while (size--) *out++ = (uint8_t)value;
    return to;
}
void* memcpy(void* to, const void* from, size_t size) {
    uint8_t* out = (uint8_t*)to;
    const uint8_t* in = (const uint8_t*)from;
    while (size--) *out++ = *in++;
    return to;
}

static void reset(void) {
    uint32_t* to = &__data_start;
    const uint32_t* from = &__data_load;
    while (to < &__data_end) *to++ = *from++;
    for (to = &__bss_start; to < &__bss_end; ++to) *to = 0;
    board_exit(board_main());
}

static void fault(void) {
    board_write("hard fault\n");
    board_exit(1);
}

/* Initial stack, reset, NMI, hard fault. */
__attribute__((section(".vectors"), used)) static const uintptr_t vectors[4] = {
    (uintptr_t)&__stack_top, (uintptr_t)reset, (uintptr_t)fault, (uintptr_t)fault};
