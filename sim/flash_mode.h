// The chip's flash-programming mode, reached through scan chains 12 and 13 without the core.
// Chain 12 takes the 512-bit entry frame; chain 13 then takes frames whose meaning follows
// from their width:
//   4 bits   operation select (unprotect, erase, program, read, page end)
//   19 bits  sector address: bits 0-3 the sector number, most significant bit first
//   22 bits  command strobes: bit 16 raised starts the operation on the addressed sector
//   40 bits  start address (bits 0-31, most significant bit first) and a command byte
//   132 bits setup frames (bit 130) and row frames (bit 129) carrying 16 bytes
// Values in frames travel most significant bit first; a row of 16 bytes is one 128-bit
// number whose least significant byte is the row's first byte.
#pragma once
#include <cstdint>
#include <vector>

#include "memory.h"

namespace qsim {

class FlashMode {
 public:
  explicit FlashMode(Memory& memory) : memory_(memory) {}

  bool active() const { return active_; }
  void leave() { active_ = false; }

  static constexpr std::size_t kChain12Length = 512;
  static constexpr std::size_t kChain13Length = 132;

  void update_chain12(const std::vector<std::uint8_t>& frame);
  void update_chain13(const std::vector<std::uint8_t>& frame);
  // What chain 13 presents at Capture-DR (frame bit order), kChain13Length bits.
  std::vector<std::uint8_t> capture_chain13() const;

  bool sector_unprotected(unsigned sector) const { return sector < 8 && unprotected_[sector]; }

 private:
  enum class Operation { None, Unprotect, Erase, Program, Read };
  void strobe(const std::vector<std::uint8_t>& frame);
  void row_frame(const std::vector<std::uint8_t>& frame);
  void erase_addressed_sector();

  Memory& memory_;
  bool active_ = false;
  Operation operation_ = Operation::None;
  unsigned sector_ = 0;
  std::uint32_t row_address_ = 0;
  bool rows_addressed_ = false;  // a 40-bit start frame opened the rows of a program or read
  std::vector<bool> unprotected_ = std::vector<bool>(8, false);
};

}  // namespace qsim
