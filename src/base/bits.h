#ifndef QUILLOX_BASE_BITS_H
#define QUILLOX_BASE_BITS_H

// Byte order and bit order. Words in files, on the wire to the flash agent and
// in scan frames are four bytes, least significant byte first; JTAG shifts some
// values most significant bit first, so they are bit-reversed on the way.

#include <cstdint>

namespace quillox {

inline std::uint32_t little_endian_word(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// The low n bits of value in reverse order; higher bits are dropped.
constexpr std::uint32_t bit_reverse(std::uint32_t value, int n) {
  std::uint32_t result = 0;
  for (int i = 0; i < n; ++i) {
    result = (result << 1) | (value & 1);
    value >>= 1;
  }
  return result;
}

// Bit k becomes bit 7-k.
constexpr std::uint8_t reverse_byte_bits(std::uint8_t value) {
  return static_cast<std::uint8_t>(bit_reverse(value, 8));
}

}  // namespace quillox

#endif
