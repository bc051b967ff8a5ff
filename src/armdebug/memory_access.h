#ifndef QUILLOX_ARMDEBUG_MEMORY_ACCESS_H
#define QUILLOX_ARMDEBUG_MEMORY_ACCESS_H

// Target memory access at system speed: while the core is stopped, one load or
// store runs on the real bus behind a breakpoint-marked NOP, the core leaves
// debug state through RESTART and stops again at once. The core registers these
// use (R0, R1; R0-R11 and R14 for a block) change behind the register cache,
// whose values the next write-back or restart puts back.
//
// Each returns 0, or -1 when the core did not show debug state again within its
// limit of debug status reads (the status is not recorded).

#include <array>
#include <cstdint>

constexpr int WORD_ACCESS_POLL_READS = 256;
constexpr int BLOCK_ACCESS_POLL_READS = 65536;
constexpr int BLOCK_WORDS = 12;

// Reads the word at address into value (left alone on failure).
int arm_read_word(std::uint32_t address, std::uint32_t& value);

// Writes one word to address.
int arm_write_word(std::uint32_t address, std::uint32_t value);

// Writes 12 words to address, address + 4, ... address + 44 with one store.
int arm_write_block(std::uint32_t address, const std::array<std::uint32_t, BLOCK_WORDS>& words);

#endif
