// An external 16-bit-wide NOR flash with the JEDEC/AMD command set, modelled on a 2 MiB
// bottom-boot part (Macronix MX29LV160D-B in word mode): sectors of 16K, 8K, 8K, 32K and
// 31 x 64K; unlock cycles at word addresses 0x555/0x2AA; autoselect, CFI query, word
// program, sector and chip erase, DQ7/DQ6/DQ5/DQ3/DQ2 status while busy, reset 0xF0.
//
// Busy time is counted in bus reads of the part, not in host time, so a program sees the
// same number of polls whether the core runs paced or as fast as the host allows: a word
// program stays busy for kProgramBusyReads reads, a sector erase for kSectorEraseBusyReads
// reads per sector, a chip erase for kChipEraseBusyReads. Software that follows the
// datasheet polls DQ7 or DQ6 until done, so it sees the part busy and then finished.
#pragma once
#include <cstdint>
#include <vector>

namespace qsim {

class NorFlash {
 public:
  static constexpr std::uint32_t kSize = 2 * 1024 * 1024;
  static constexpr unsigned kProgramBusyReads = 3;
  static constexpr unsigned kSectorEraseBusyReads = 40;
  static constexpr unsigned kChipEraseBusyReads = 400;

  // `id` as the board's --flash-id gives it: manufacturer in bits 23:16, device in 15:0.
  explicit NorFlash(std::uint32_t id = 0x00C22249);

  // One 16-bit bus cycle at a byte offset into the part (bit 0 ignored). A read may
  // advance the part's state: it counts down a busy operation and toggles DQ6.
  std::uint16_t read(std::uint32_t offset);
  void write(std::uint32_t offset, std::uint16_t value);
  // What a read would return now, without changing anything.
  std::uint16_t peek(std::uint32_t offset) const;

  // Direct access to the array, for loading images before the core starts.
  std::vector<std::uint8_t>& array() { return array_; }
  const std::vector<std::uint8_t>& array() const { return array_; }

  bool busy() const { return mode_ == Mode::Busy; }
  // The RESET# pin: back to reading the array; an operation under way is abandoned.
  void hardware_reset() { reset_to_read(); }

  struct Sector {
    std::uint32_t offset, size;
  };
  static const std::vector<Sector>& sectors();
  // The index of the sector holding a byte offset.
  static unsigned sector_of(std::uint32_t offset);

 private:
  enum class Mode { ReadArray, Autoselect, Cfi, Busy, Failed };
  enum class Operation { None, Program, SectorErase, ChipErase };
  // Where a command sequence stands; every wrong cycle goes back to Idle (read array).
  enum class Step { Idle, Unlocked1, Unlocked2, ProgramData, EraseSetup, EraseUnlocked1, EraseUnlocked2 };

  void reset_to_read();
  void command_cycle(std::uint32_t word_address, std::uint16_t value);
  void start_program(std::uint32_t word_address, std::uint16_t value);
  void finish_operation();
  std::uint16_t array_word(std::uint32_t word_address) const;
  std::uint16_t autoselect_word(std::uint32_t word_address) const;
  std::uint16_t status_word() const;
  static std::uint16_t cfi_word(std::uint32_t word_address);

  std::vector<std::uint8_t> array_ = std::vector<std::uint8_t>(kSize, 0xFF);
  std::uint8_t manufacturer_;
  std::uint16_t device_;
  Mode mode_ = Mode::ReadArray;
  Mode mode_before_cfi_ = Mode::ReadArray;
  Step step_ = Step::Idle;
  Operation operation_ = Operation::None;
  std::uint32_t program_address_ = 0;  // word address being programmed
  std::uint16_t program_value_ = 0;
  std::vector<bool> erasing_;  // per sector, for erase and DQ2
  unsigned busy_reads_left_ = 0;
  bool toggle_ = false;         // DQ6, flipped by every read while busy
  bool toggle2_ = false;        // DQ2, flipped by reads of an erasing sector
  bool erase_started_ = false;  // DQ3: the sector erase window has closed
};

}  // namespace qsim
