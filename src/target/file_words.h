#ifndef QUILLOX_TARGET_FILE_WORDS_H
#define QUILLOX_TARGET_FILE_WORDS_H

// 32-bit words in files and on the wire to the flash agent are four bytes,
// least significant byte first.

#include <cstdint>

inline std::uint32_t little_endian_word(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

#endif
