#ifndef QUILLOX_ARM_MEMORY_ACCESS_H
#define QUILLOX_ARM_MEMORY_ACCESS_H

// Limits of target memory access at system speed (ArmCore::read_word,
// write_word, write_block).

constexpr int WORD_ACCESS_POLL_READS = 256;
constexpr int BLOCK_ACCESS_POLL_READS = 65536;
constexpr int BLOCK_WORDS = 12;

#endif
