#include "nor_flash.h"

#include <algorithm>
#include <array>

#include "sim_log.h"

namespace qsim {

namespace {

constexpr std::uint32_t kWordMask = NorFlash::kSize / 2 - 1;
// Unlock and command cycles decode only the low address lines; the rest are don't care.
constexpr std::uint32_t kCommandAddressMask = 0x7FF;
constexpr std::uint32_t kUnlockAddress1 = 0x555, kUnlockAddress2 = 0x2AA, kCfiAddress = 0x55;

constexpr std::uint16_t kDq7 = 0x80, kDq6 = 0x40, kDq5 = 0x20, kDq3 = 0x08, kDq2 = 0x04;

// The CFI query data from word address 0x10 on (each word's low byte; high bytes read 0).
constexpr std::uint32_t kCfiFirst = 0x10;
constexpr std::array<std::uint8_t, 0x40> kCfiTable = {
    'Q',  'R',  'Y',  0x02, 0x00,  // 0x13 primary command set: AMD/Fujitsu standard
    0x40, 0x00,                    // 0x15 primary extended table at 0x40
    0x00, 0x00, 0x00, 0x00,        // 0x17 no alternate command set or table
    0x27, 0x36,                    // 0x1B Vcc 2.7 V .. 3.6 V
    0x00, 0x00,                    // 0x1D no Vpp
    0x04,                          // 0x1F typical word program 2^4 us
    0x00,                          // 0x20 no buffered write
    0x0A,                          // 0x21 typical sector erase 2^10 ms
    0x00,                          // 0x22 chip erase time not given
    0x05,                          // 0x23 word program maximum 2^5 x typical
    0x00,                          // 0x24
    0x04,                          // 0x25 sector erase maximum 2^4 x typical
    0x00,                          // 0x26
    0x15,                          // 0x27 device size 2^21 bytes
    0x02, 0x00,                    // 0x28 interface: x8/x16
    0x00, 0x00,                    // 0x2A no multi-byte write
    0x04,                          // 0x2C four erase block regions, lowest addresses first:
    0x00, 0x00, 0x40, 0x00,        // 0x2D 1 x 16 KiB (count - 1, then size / 256)
    0x01, 0x00, 0x20, 0x00,        // 0x31 2 x 8 KiB
    0x00, 0x00, 0x80, 0x00,        // 0x35 1 x 32 KiB
    0x1E, 0x00, 0x00, 0x01,        // 0x39 31 x 64 KiB
    0x00, 0x00, 0x00,              // 0x3D
    'P',  'R',  'I',  '1',  '1',   // 0x40 primary extended table version 1.1
    0x00,                          // 0x45 address-sensitive unlock required
    0x00,                          // 0x46 erase suspend: not supported by this model
    0x01,                          // 0x47 sector protection, one sector per group
    0x01,                          // 0x48 temporary sector unprotect
    0x04,                          // 0x49 protection scheme
    0x00, 0x00, 0x00,              // 0x4A no simultaneous operation, burst or page mode
    0x00, 0x00,                    // 0x4D no ACC supply
    0x02,                          // 0x4F bottom boot
};

std::vector<NorFlash::Sector> make_sectors() {
  std::vector<NorFlash::Sector> sectors = {{0x00000, 0x4000}, {0x04000, 0x2000}, {0x06000, 0x2000}, {0x08000, 0x8000}};
  for (std::uint32_t offset = 0x10000; offset < NorFlash::kSize; offset += 0x10000)
    sectors.push_back({offset, 0x10000});
  return sectors;
}

}  // namespace

NorFlash::NorFlash(std::uint32_t id)
    : manufacturer_(static_cast<std::uint8_t>(id >> 16)),
      device_(static_cast<std::uint16_t>(id)),
      erasing_(sectors().size(), false) {}

const std::vector<NorFlash::Sector>& NorFlash::sectors() {
  static const std::vector<Sector> layout = make_sectors();
  return layout;
}

unsigned NorFlash::sector_of(std::uint32_t offset) {
  const auto& layout = sectors();
  offset %= kSize;
  unsigned index = 0;
  while (index + 1 < layout.size() && offset >= layout[index + 1].offset) ++index;
  return index;
}

std::uint16_t NorFlash::array_word(std::uint32_t word_address) const {
  std::uint32_t byte = 2 * word_address;
  return static_cast<std::uint16_t>(array_[byte] | (array_[byte + 1] << 8));
}

std::uint16_t NorFlash::autoselect_word(std::uint32_t word_address) const {
  // Identifier codes at word 0 and 1, sector protection (none here) at word 2 of a sector.
  switch (word_address & 0xFF) {
    case 0: return manufacturer_;
    case 1: return device_;
    default: return 0;
  }
}

std::uint16_t NorFlash::cfi_word(std::uint32_t word_address) {
  std::uint32_t index = (word_address & 0xFF) - kCfiFirst;
  return index < kCfiTable.size() ? kCfiTable[index] : 0;
}

std::uint16_t NorFlash::status_word() const {
  std::uint16_t status = toggle_ ? kDq6 : 0;
  if (operation_ == Operation::Program) {
    // Data# polling: DQ7 reads the complement of the bit being programmed until done.
    if (!(program_value_ & kDq7)) status |= kDq7;
    status |= toggle2_ ? kDq2 : 0;  // DQ2 does not toggle while programming
  } else {
    // DQ7 reads 0 while erasing; DQ3 is set once the sector erase window has closed;
    // DQ2 toggles on reads of a sector being erased.
    if (erase_started_) status |= kDq3;
    status |= toggle2_ ? kDq2 : 0;
  }
  if (mode_ == Mode::Failed) status |= kDq5;
  return status;
}

std::uint16_t NorFlash::peek(std::uint32_t offset) const {
  std::uint32_t word_address = (offset >> 1) & kWordMask;
  switch (mode_) {
    case Mode::ReadArray: return array_word(word_address);
    case Mode::Autoselect: return autoselect_word(word_address);
    case Mode::Cfi: return cfi_word(word_address);
    case Mode::Busy:
    case Mode::Failed: return status_word();
  }
  return 0;
}

std::uint16_t NorFlash::read(std::uint32_t offset) {
  std::uint16_t value = peek(offset);
  if (mode_ != Mode::Busy && mode_ != Mode::Failed) return value;
  toggle_ = !toggle_;
  std::uint32_t word_address = (offset >> 1) & kWordMask;
  if (operation_ != Operation::Program && erasing_[sector_of(2 * word_address)]) toggle2_ = !toggle2_;
  if (mode_ == Mode::Busy) {
    erase_started_ = true;  // the first read after a sector erase command closes its window
    if (--busy_reads_left_ == 0) finish_operation();
  }
  return value;
}

void NorFlash::write(std::uint32_t offset, std::uint16_t value) {
  std::uint32_t word_address = (offset >> 1) & kWordMask;
  std::uint8_t command = static_cast<std::uint8_t>(value);
  switch (mode_) {
    case Mode::Busy:
      // While the sector erase window is open, more sectors may be added; any other
      // command ends the erase before it starts. Otherwise the part ignores writes.
      if (operation_ == Operation::SectorErase && !erase_started_) {
        if (command == 0x30) {
          erasing_[sector_of(2 * word_address)] = true;
          busy_reads_left_ += kSectorEraseBusyReads;
        } else {
          log_event("NOR: command 0x%02X in the erase window cancels the erase", command);
          reset_to_read();
        }
      }
      return;
    case Mode::Failed:
      // Only the reset command leaves a failed operation.
      if (command == 0xF0) reset_to_read();
      return;
    case Mode::Cfi:
      if (command == 0xF0) mode_ = mode_before_cfi_ == Mode::Autoselect ? Mode::Autoselect : Mode::ReadArray;
      return;
    case Mode::Autoselect:
      // Autoselect is left only by reset; the CFI query may be entered from it.
      if (command == 0xF0)
        reset_to_read();
      else if (command == 0x98 && (word_address & kCommandAddressMask) == kCfiAddress) {
        mode_before_cfi_ = Mode::Autoselect;
        mode_ = Mode::Cfi;
      }
      return;
    case Mode::ReadArray: command_cycle(word_address, value); return;
  }
}

void NorFlash::command_cycle(std::uint32_t word_address, std::uint16_t value) {
  std::uint32_t address = word_address & kCommandAddressMask;
  std::uint8_t command = static_cast<std::uint8_t>(value);  // DQ15-DQ8 are don't care
  Step next = Step::Idle;                                   // a cycle that does not fit the sequence resets it
  switch (step_) {
    case Step::Idle:
      if (address == kUnlockAddress1 && command == 0xAA)
        next = Step::Unlocked1;
      else if (address == kCfiAddress && command == 0x98) {
        mode_before_cfi_ = Mode::ReadArray;
        mode_ = Mode::Cfi;
      }
      break;
    case Step::Unlocked1:
      if (address == kUnlockAddress2 && command == 0x55) next = Step::Unlocked2;
      break;
    case Step::Unlocked2:
      if (address != kUnlockAddress1) break;
      if (command == 0x90)
        mode_ = Mode::Autoselect;
      else if (command == 0xA0)
        next = Step::ProgramData;
      else if (command == 0x80)
        next = Step::EraseSetup;
      break;
    case Step::ProgramData: start_program(word_address, value); break;
    case Step::EraseSetup:
      if (address == kUnlockAddress1 && command == 0xAA) next = Step::EraseUnlocked1;
      break;
    case Step::EraseUnlocked1:
      if (address == kUnlockAddress2 && command == 0x55) next = Step::EraseUnlocked2;
      break;
    case Step::EraseUnlocked2:
      if (command == 0x10 && address == kUnlockAddress1) {
        log_event("NOR: chip erase");
        std::fill(erasing_.begin(), erasing_.end(), true);
        operation_ = Operation::ChipErase;
        busy_reads_left_ = kChipEraseBusyReads;
        erase_started_ = true;
        mode_ = Mode::Busy;
      } else if (command == 0x30) {
        unsigned sector = sector_of(2 * word_address);
        log_event("NOR: sector %u erase", sector);
        std::fill(erasing_.begin(), erasing_.end(), false);
        erasing_[sector] = true;
        operation_ = Operation::SectorErase;
        busy_reads_left_ = kSectorEraseBusyReads;
        erase_started_ = false;
        mode_ = Mode::Busy;
      }
      break;
  }
  if (next == Step::Idle && step_ != Step::Idle && step_ != Step::ProgramData && mode_ == Mode::ReadArray)
    log_event("NOR: cycle 0x%04X at word 0x%05X ends the command sequence", value, word_address);
  step_ = next;
}

void NorFlash::start_program(std::uint32_t word_address, std::uint16_t value) {
  operation_ = Operation::Program;
  program_address_ = word_address;
  program_value_ = value;
  busy_reads_left_ = kProgramBusyReads;
  mode_ = Mode::Busy;
}

void NorFlash::finish_operation() {
  if (operation_ == Operation::Program) {
    std::uint16_t old = array_word(program_address_);
    std::uint16_t result = old & program_value_;
    array_[2 * program_address_] = static_cast<std::uint8_t>(result);
    array_[2 * program_address_ + 1] = static_cast<std::uint8_t>(result >> 8);
    if (result != program_value_) {
      // A 0 cannot be programmed back to 1: the part times out and reports DQ5.
      log_event("NOR: program of 0x%04X over 0x%04X at word 0x%05X failed", program_value_, old, program_address_);
      mode_ = Mode::Failed;
      return;
    }
  } else {
    const auto& layout = sectors();
    for (std::size_t i = 0; i < layout.size(); ++i) {
      if (!erasing_[i]) continue;
      auto first = array_.begin() + layout[i].offset;
      std::fill(first, first + layout[i].size, 0xFF);
    }
  }
  reset_to_read();
}

void NorFlash::reset_to_read() {
  mode_ = Mode::ReadArray;
  step_ = Step::Idle;
  operation_ = Operation::None;
  busy_reads_left_ = 0;
  erase_started_ = false;
  std::fill(erasing_.begin(), erasing_.end(), false);
}

}  // namespace qsim
