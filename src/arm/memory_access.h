#ifndef QUILLOX_ARM_MEMORY_ACCESS_H
#define QUILLOX_ARM_MEMORY_ACCESS_H

// Limits of target memory access at system speed (ArmCore::read_word,
// write_word, write_block).

#include <cstdint>

namespace quillox {

constexpr int WORD_ACCESS_POLL_READS = 256;
constexpr int BLOCK_ACCESS_POLL_READS = 65536;
constexpr int BLOCK_WORDS = 12;

// Runs of words (ArmCore::read_words, write_words): R0-R13 per block, R14 the
// address, moved on by the system-speed access's write-back.
constexpr int RUN_BLOCK_WORDS = 14;
constexpr std::uint32_t ARM_LDMIA_R14_WRITEBACK = 0xE8BE0000;  // LDMIA R14!, {mask}
constexpr std::uint32_t ARM_STMIA_R14_WRITEBACK = 0xE8AE0000;  // STMIA R14!, {mask}
constexpr std::uint32_t ARM_STMIA_R14 = 0xE88E0000;            // STMIA R14, {mask}

}  // namespace quillox

#endif
