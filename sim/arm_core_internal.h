// Pieces of the ARM7TDMI's instruction semantics shared by the core's source files.
#pragma once
#include <bit>
#include <cstdint>

namespace qsim::core_detail {

constexpr std::uint32_t kFlagN = 1u << 31, kFlagZ = 1u << 30, kFlagC = 1u << 29, kFlagV = 1u << 28;
// The status register bits that exist on the ARM7TDMI: flags, I, F, T and mode. The rest
// read as zero whatever MSR writes.
constexpr std::uint32_t kImplementedPsrBits = 0xF00000FF;

inline std::uint32_t rotate_right(std::uint32_t value, unsigned amount) {
  return std::rotr(value, static_cast<int>(amount & 31));
}

// A byte or halfword store drives its value on every lane of the data bus.
inline std::uint32_t replicate(std::uint32_t value, int size) {
  if (size == 1) return (value & 0xFF) * 0x01010101u;
  if (size == 2) return (value & 0xFFFF) * 0x00010001u;
  return value;
}

}  // namespace qsim::core_detail
