// A scan register of fixed length, packed 64 bits to a word with position 0 (the bit next
// out on TDO) at bit 0 of the first word. Each TCK moves every bit one place towards TDO
// and puts TDI at the far end; the scan chains are mostly under 64 bits, so that is
// usually one word shifted once.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qsim {

struct ShiftRegister {
  std::vector<std::uint64_t> words;  // bits past the length stay zero
  std::size_t bits = 1;              // the length
  std::size_t shifted = 0;           // bits shifted since the last capture

  // Start a scan: length bits, all zero, nothing shifted yet.
  void reset(std::size_t length) {
    bits = length == 0 ? 1 : length;
    words.assign((bits + 63) / 64, 0);
    shifted = 0;
  }
  std::size_t length() const { return bits; }
  void set(std::size_t position, bool value) {
    std::uint64_t mask = std::uint64_t{1} << (position % 64);
    if (value)
      words[position / 64] |= mask;
    else
      words[position / 64] &= ~mask;
  }
  void set_word(std::size_t first, int count, std::uint32_t value) {  // value bit 0 at `first`; count <= 32
    std::size_t offset = first % 64;
    std::uint64_t mask = (std::uint64_t{1} << count) - 1;
    std::uint64_t& low = words[first / 64];
    low = (low & ~(mask << offset)) | ((value & mask) << offset);
    if (offset + static_cast<std::size_t>(count) > 64) {
      std::uint64_t& high = words[first / 64 + 1];
      high = (high & ~(mask >> (64 - offset))) | ((value & mask) >> (64 - offset));
    }
  }
  bool out() const { return (words[0] & 1) != 0; }
  void shift(bool tdi) {
    std::size_t last = words.size() - 1;
    for (std::size_t i = 0; i < last; ++i) words[i] = (words[i] >> 1) | (words[i + 1] << 63);
    words[last] = (words[last] >> 1) | (static_cast<std::uint64_t>(tdi) << ((bits - 1) % 64));
    ++shifted;
  }
  // Bit at a register position (0 nearest TDO) after the shifts so far.
  bool at(std::size_t position) const { return ((words[position / 64] >> (position % 64)) & 1) != 0; }
  // The frame as shifted in: frame bit 0 was shifted first. For a frame shorter than the
  // register the bits sit at its TDI end; a longer one keeps only its last length() bits.
  std::vector<std::uint8_t> frame() const {
    std::size_t count = shifted < bits ? shifted : bits;
    std::vector<std::uint8_t> result(count);
    for (std::size_t i = 0; i < count; ++i) result[i] = at(bits - count + i) ? 1 : 0;
    return result;
  }
  std::uint32_t word(std::size_t first, int count) const {  // register positions, bit 0 first; count <= 32
    std::size_t offset = first % 64;
    std::uint64_t value = words[first / 64] >> offset;
    if (offset + static_cast<std::size_t>(count) > 64) value |= words[first / 64 + 1] << (64 - offset);
    std::uint64_t mask = (std::uint64_t{1} << count) - 1;
    return static_cast<std::uint32_t>(value & mask);
  }
};

}  // namespace qsim
