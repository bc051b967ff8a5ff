/* Identifies, erases and programs the external NOR flash at 0x80000000 the way its
 * datasheet says: JEDEC unlock cycles, autoselect, CFI query for the sector layout, sector
 * erase with toggle-bit polling, word program with data# polling, and a program that tries
 * to turn a 0 back into a 1, which must fail with DQ5.
 *
 * word[0] manufacturer code      word[1] device code
 * word[2] "QRY" as 0x00595251    word[3] sectors counted from the CFI regions
 * word[4] offset of sector 4     word[5] polls the erase of sector 4 took
 * word[6] words programmed and read back right (of 256)
 * word[7] 1 when programming a 1 over a 0 failed with DQ5, as it must
 * word[8] the word left at that address after the reset (0x0000)
 * The programmed pattern at sector 4 (0x80010000): halfword i = (i * 0x0101) ^ 0xA55A. */
#include "results.h"

DEFINE_RESULTS();

#define NOR ((volatile uint16_t*)0x80000000)
#define DQ7 0x80u
#define DQ6 0x40u
#define DQ5 0x20u
#define POLL_LIMIT 1000000u

static void command(uint16_t code) {
    NOR[0x555] = 0xAA;
    NOR[0x2AA] = 0x55;
    NOR[0x555] = code;
}

static void reset(void) { NOR[0] = 0xF0; }

/* Toggle-bit polling: done when DQ6 stops toggling; DQ5 set while it still toggles is a
 * failure. Returns the polls taken, or 0 on failure. */
static uint32_t wait_toggle(volatile uint16_t* address) {
    for (uint32_t polls = 1; polls < POLL_LIMIT; ++polls) {
        uint16_t first = *address, second = *address;
        if (!((first ^ second) & DQ6)) return polls;
        if (second & DQ5) {
            first = *address;
            second = *address;
            return ((first ^ second) & DQ6) ? 0 : polls;
        }
    }
    return 0;
}

/* Data# polling: done when DQ7 reads the data's bit 7. Returns 1 when done, 0 on failure. */
static int wait_data(volatile uint16_t* address, uint16_t value) {
    for (uint32_t polls = 0; polls < POLL_LIMIT; ++polls) {
        uint16_t status = *address;
        if (!((status ^ value) & DQ7)) return 1;
        if (status & DQ5) {
            status = *address;
            return !((status ^ value) & DQ7);
        }
    }
    return 0;
}

static int program(volatile uint16_t* address, uint16_t value) {
    command(0xA0);
    *address = value;
    return wait_data(address, value);
}

int main(void) {
    int failures = 0;

    command(0x90);
    results.word[0] = NOR[0];
    results.word[1] = NOR[1];
    reset();

    NOR[0x55] = 0x98;
    results.word[2] = (uint32_t)(NOR[0x10] & 0xFF) | (uint32_t)(NOR[0x11] & 0xFF) << 8 |
                      (uint32_t)(NOR[0x12] & 0xFF) << 16;
    uint32_t sectors = 0, offset = 0, sector4 = 0;
    unsigned regions = NOR[0x2C] & 0xFF;
    for (unsigned r = 0; r < regions; ++r) {
        volatile uint16_t* info = &NOR[0x2D + 4 * r];
        uint32_t count = ((info[0] & 0xFFu) | (info[1] & 0xFFu) << 8) + 1;
        uint32_t size = ((info[2] & 0xFFu) | (info[3] & 0xFFu) << 8) * 256u;
        for (uint32_t i = 0; i < count; ++i, ++sectors, offset += size)
            if (sectors == 4) sector4 = offset;
    }
    reset();
    results.word[3] = sectors;
    results.word[4] = sector4;

    volatile uint16_t* target = &NOR[sector4 / 2];
    command(0x80);
    NOR[0x555] = 0xAA;
    NOR[0x2AA] = 0x55;
    *target = 0x30;
    results.word[5] = wait_toggle(target);
    failures += results.word[5] == 0;
    for (unsigned i = 0; i < 256; ++i) failures += target[i] != 0xFFFF;

    uint32_t good = 0;
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t value = (uint16_t)((i * 0x0101u) ^ 0xA55Au);
        if (program(&target[i], value) && target[i] == value) ++good;
    }
    results.word[6] = good;

    /* Programming a 1 over a 0 cannot succeed: DQ5 reports it, only reset leaves it. */
    volatile uint16_t* zero = &target[300];
    int first = program(zero, 0x0000);
    int second = program(zero, 0xFFFF);
    results.word[7] = first && !second;
    reset();
    results.word[8] = *zero;

    failures += results.word[0] != 0xC2 || results.word[1] != 0x2249;
    failures += results.word[2] != 0x00595251u || results.word[3] != 35 || results.word[4] != 0x10000;
    failures += good != 256 || results.word[7] != 1 || results.word[8] != 0;
    return failures;
}
