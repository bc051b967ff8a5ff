#ifndef QUILLOX_FLASHMODE_FLASH_MODE_H
#define QUILLOX_FLASHMODE_FLASH_MODE_H

// The target chip's on-chip flash, reached through the chip's own
// flash-programming scan chains 12 and 13 without running code on the core.
//
// Frames: every scan is a data-register scan; frame bit k is bit (k mod 8) of
// buffer byte (k div 8) and frame bit 0 is shifted first. Values placed in frames
// (the test counter, sector numbers, flash data) travel most significant bit
// first, so they go through the reversals below before they reach a buffer.

#include <cstdint>
#include <span>

#include "tap/tap.h"

namespace quillox {

// Puts the chip into flash-programming mode: the 512-bit frame on chain 12, 120
// idle clocks, then the 4-bit frame on chain 13. Leaves chain 13 selected. Returns 0.
int enter_flash_mode(Tap& tap);

// 1024 frames of 32 bits into whatever data register the current instruction
// selects: pass i carries the low byte of i four times, most significant bit first.
void flash_scan_test(Tap& tap);

// Bits 0-3 become bits 3-0; bits 4-7 are ignored and come out 0.
std::uint8_t reverse_nibble_bits(std::uint8_t value);
// In place: b0 b1 b2 b3 become rev(b3) rev(b2) rev(b1) rev(b0), which reverses
// all 32 bits of a little-endian word so that bit 31 is shifted first.
void reverse_word_bits(std::span<std::uint8_t, 4> bytes);

}  // namespace quillox

#endif
