#ifndef QUILLOX_ARM_MEMORY_ACCESS_H
#define QUILLOX_ARM_MEMORY_ACCESS_H

// Limits of target memory access at system speed (ArmCore::read_word,
// write_word, write_block).

#include <cstdint>

constexpr int WORD_ACCESS_POLL_READS = 256;
constexpr int BLOCK_ACCESS_POLL_READS = 65536;
constexpr int BLOCK_WORDS = 12;

// Block reads and writes of R0-R11 through R14 (ArmCore::read_block, write_block).
constexpr std::uint32_t ARM_LDMIA_R14_R0_R11 = 0xE89E0FFF;  // LDMIA R14, {R0-R11}

#endif
