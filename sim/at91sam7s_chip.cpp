#include "at91sam7s_chip.h"

#include <algorithm>
#include <cstring>

#include "sim_log.h"

namespace qsim {

namespace {

// System controller register blocks (data sheet, "System Controller Memory Map").
constexpr std::uint32_t kAicBase = 0xFFFFF000, kDbguBase = 0xFFFFF200, kPmcBase = 0xFFFFFC00, kRstcBase = 0xFFFFFD00,
                        kPitBase = 0xFFFFFD30, kWdtBase = 0xFFFFFD40, kMcBase = 0xFFFFFF00;
constexpr std::uint32_t kPeripheralBase = 0xF0000000;
constexpr std::uint32_t kSystemSource = 1;  // the system controller's AIC source (peripheral ID 1)

// MC_FSR bits.
constexpr std::uint32_t kFrdy = 1u << 0, kLocke = 1u << 2, kProge = 1u << 3, kSecurity = 1u << 4;
// EFC commands (MC_FCR FCMD).
enum FlashCommand : std::uint32_t {
  kWp = 0x1,
  kSlb = 0x2,
  kWpl = 0x3,
  kClb = 0x4,
  kEa = 0x8,
  kSgpb = 0xB,
  kCgpb = 0xD,
  kSsb = 0xF
};
constexpr std::uint32_t kFlashKey = 0x5A;
constexpr std::uint32_t kNoEraseBeforeProgramming = 1u << 7;  // MC_FMR NEBP
// How many MC_FSR reads a command keeps FRDY low: counted in reads, not time, so software
// that polls FRDY sees the controller busy and then ready at any core clock.
constexpr unsigned kPageBusyReads = 2, kEraseAllBusyReads = 10, kBitBusyReads = 1;

// DBGU_SR bits.
constexpr std::uint32_t kTxRdy = 1u << 1, kTxEmpty = 1u << 9;
// The main oscillator as CKGR_MCFR reports it: an 18.432 MHz crystal counted for 16 periods
// of a 32.768 kHz slow clock.
constexpr std::uint32_t kMainFrequencyCount = 9000, kMainReady = 1u << 16;

std::uint32_t replicate(std::uint32_t value, int size) {
  // The ARM7TDMI drives a byte or halfword store on every lane of the 32-bit bus.
  if (size == 1) return (value & 0xFF) * 0x01010101u;
  if (size == 2) return (value & 0xFFFF) * 0x00010001u;
  return value;
}

}  // namespace

// ---- AIC ----

void Sam7Aic::reset() { *this = Sam7Aic{}; }

std::uint32_t Sam7Aic::pending() const {
  std::uint32_t result = 0;
  for (unsigned source = 0; source < 32; ++source) {
    const std::uint32_t bit = 1u << source;
    if (edge_triggered(source) ? (latched_ & bit) != 0 : (levels_ & bit) != 0) result |= bit;
  }
  return result;
}

int Sam7Aic::highest_pending() const {
  const std::uint32_t ready = pending() & enabled_ & ~1u;  // source 0 is FIQ
  int best = -1;
  for (unsigned source = 1; source < 32; ++source) {
    if ((ready >> source & 1) == 0) continue;
    if (static_cast<int>(priority(source)) <= current_level()) continue;
    if (best < 0 || priority(source) > priority(static_cast<unsigned>(best))) best = static_cast<int>(source);
  }
  return best;
}

bool Sam7Aic::irq() const { return highest_pending() >= 0; }
bool Sam7Aic::fiq() const { return (pending() & enabled_ & 1u) != 0; }

void Sam7Aic::set_source(unsigned source, bool level) {
  const std::uint32_t bit = 1u << source;
  if (level && (levels_ & bit) == 0 && edge_triggered(source)) latched_ |= bit;
  levels_ = level ? levels_ | bit : levels_ & ~bit;
}

std::uint32_t Sam7Aic::read(std::uint32_t offset) {
  if (offset < 0x80) return smr_[offset / 4];
  if (offset < 0x100) return svr_[(offset - 0x80) / 4];
  switch (offset) {
    case 0x100: {  // AIC_IVR: the handler's vector; the source goes in service
      const int source = highest_pending();
      if (source < 0) return spurious_;
      const unsigned s = static_cast<unsigned>(source);
      stack_.push_back(s);
      current_source_ = s;
      if (edge_triggered(s)) latched_ &= ~(1u << s);
      return svr_[s];
    }
    case 0x104:  // AIC_FVR
      if (!fiq()) return spurious_;
      if (edge_triggered(0)) latched_ &= ~1u;
      return svr_[0];
    case 0x108: return current_source_;
    case 0x10C: return pending();
    case 0x110: return enabled_;
    case 0x114: return (irq() ? 2u : 0u) | (fiq() ? 1u : 0u);
    case 0x134: return spurious_;
    case 0x138: return debug_control_;
    default: return 0;
  }
}

void Sam7Aic::write(std::uint32_t offset, std::uint32_t value) {
  if (offset < 0x80) {
    smr_[offset / 4] = value & 0x67;
    return;
  }
  if (offset < 0x100) {
    svr_[(offset - 0x80) / 4] = value;
    return;
  }
  switch (offset) {
    case 0x120: enabled_ |= value; break;
    case 0x124: enabled_ &= ~value; break;
    case 0x128: latched_ &= ~value; break;
    case 0x12C: latched_ |= value; break;
    case 0x130:  // AIC_EOICR: the interrupt in service ends
      if (!stack_.empty()) stack_.pop_back();
      break;
    case 0x134: spurious_ = value; break;
    case 0x138: debug_control_ = value & 3; break;
    default: break;
  }
}

// ---- PIT ----

void Sam7Pit::reset() { *this = Sam7Pit{}; }

std::uint32_t Sam7Pit::read(std::uint32_t offset) {
  switch (offset) {
    case 0x0: return mode_;
    case 0x4: return status_ ? 1u : 0u;
    case 0x8: {  // PIT_PIVR: reading acknowledges
      const std::uint32_t result = value();
      status_ = false;
      picnt_ = 0;
      return result;
    }
    case 0xC: return value();
    default: return 0;
  }
}

void Sam7Pit::write(std::uint32_t offset, std::uint32_t value) {
  if (offset != 0x0) return;
  mode_ = value & 0x030FFFFF;
  if ((mode_ & kPitEn) != 0) running_ = true;  // cleared, it stops at its next wrap
}

void Sam7Pit::tick(std::uint64_t master_clocks) {
  if (!running_) return;
  prescale_ += master_clocks;
  std::uint64_t counts = prescale_ / 16;
  prescale_ %= 16;
  const std::uint64_t to_wrap = std::uint64_t{piv()} - cpiv_ + 1;
  if (counts < to_wrap) {
    cpiv_ += static_cast<std::uint32_t>(counts);
    return;
  }
  counts -= to_wrap;
  std::uint64_t wraps = 1;
  if ((mode_ & kPitEn) == 0) {
    running_ = false;
    cpiv_ = 0;
    prescale_ = 0;
  } else {
    const std::uint64_t period = std::uint64_t{piv()} + 1;
    wraps += counts / period;
    cpiv_ = static_cast<std::uint32_t>(counts % period);
  }
  picnt_ = static_cast<std::uint32_t>((picnt_ + wraps) & 0xFFF);
  status_ = true;
}

std::uint64_t Sam7Pit::cycles_to_event() const {
  if (!running_) return BusDevice::kNever;
  return (std::uint64_t{piv()} - cpiv_ + 1) * 16 - prescale_;
}

// ---- the chip ----

At91Sam7sChip::At91Sam7sChip(const ChipOptions& options) : uart_(options.uart) {
  latch_.fill(0xFFFFFFFFu);
  reset();
  reset_status_ = 0;  // power-on reset
}

void At91Sam7sChip::reset() {
  remapped_ = false;  // the flash (the boot memory) at 0
  reset_peripherals();
  system_clocks_ = 1;
  peripheral_clocks_ = 0;
  main_oscillator_ = 0;
  pll_ = 0x3F00;
  master_clock_ = 0;
  programmable_clocks_ = {};
  pmc_interrupt_mask_ = 0;
  watchdog_mode_ = 0x3FFF2FFF;
  watchdog_mode_written_ = false;
  reset_mode_ = 0;
  reset_status_ = 4u << 8;  // RSTTYP: user reset (NRST)
  flash_mode_ = 0;
  lock_error_ = program_error_ = false;
  busy_reads_ = 0;
  latch_.fill(0xFFFFFFFFu);
  update_lines();
}

void At91Sam7sChip::reset_peripherals() {
  aic_.reset();
  pit_.reset();
  dbgu_mode_ = 0;
  dbgu_interrupt_mask_ = 0;
  dbgu_baud_ = 0;
  dbgu_tx_enabled_ = false;
}

void At91Sam7sChip::tick(std::uint64_t cycles) {
  pit_.tick(cycles);  // the master clock is the core clock
  update_lines();
}

std::uint64_t At91Sam7sChip::cycles_to_event() const { return pit_.cycles_to_event(); }

void At91Sam7sChip::update_lines() {
  const bool mc = ((flash_mode_ & 1) != 0 && busy_reads_ == 0) || ((flash_mode_ & kLocke) != 0 && lock_error_) ||
                  ((flash_mode_ & kProge) != 0 && program_error_);
  const bool system = pit_.interrupt() || (dbgu_status() & dbgu_interrupt_mask_) != 0 ||
                      (pmc_status() & pmc_interrupt_mask_) != 0 || mc;
  aic_.set_source(kSystemSource, system);
  lines_.irq = aic_.irq();
  lines_.fiq = aic_.fiq();
}

At91Sam7sChip::Area At91Sam7sChip::decode(std::uint32_t address, std::uint32_t& offset) const {
  // Each internal memory repeats through its 1 MiB window.
  switch (address >> 20) {
    case 0x000:
      if (remapped_) {
        offset = address % kSramSize;
        return Area::Sram;
      }
      offset = address % kFlashSize;
      return Area::Flash;
    case 0x001: offset = (address - kFlashBase) % kFlashSize; return Area::Flash;
    case 0x002: offset = (address - kSramBase) % kSramSize; return Area::Sram;
    default: offset = address; return address >= kPeripheralBase ? Area::Peripheral : Area::None;
  }
}

std::uint32_t At91Sam7sChip::memory_word(Area area, std::uint32_t offset) const {
  const std::vector<std::uint8_t>& bytes = area == Area::Flash ? flash_ : sram_;
  std::uint32_t word = 0;
  std::memcpy(&word, bytes.data() + (offset & ~3u), 4);  // little-endian host and chip
  return word;
}

std::uint32_t At91Sam7sChip::read_word(std::uint32_t address) const {
  std::uint32_t offset = 0;
  const Area area = decode(address, offset);
  // Registers are not side-effect free to read; comparators see only the memories.
  return area == Area::Flash || area == Area::Sram ? memory_word(area, offset) : 0;
}

std::uint32_t At91Sam7sChip::read(std::uint32_t address, int size) {
  std::uint32_t offset = 0;
  const Area area = decode(address, offset);
  std::uint32_t word = 0;
  if (area == Area::Flash || area == Area::Sram)
    word = memory_word(area, offset);
  else if (area == Area::Peripheral)
    word = peripheral_read(address & ~3u, true);
  const unsigned shift = (address & 3u & ~static_cast<unsigned>(size - 1)) * 8;
  if (size == 4) return word;
  return (word >> shift) & (size == 1 ? 0xFFu : 0xFFFFu);
}

void At91Sam7sChip::write(std::uint32_t address, std::uint32_t value, int size) {
  std::uint32_t offset = 0;
  const Area area = decode(address, offset);
  switch (area) {
    case Area::Sram: {
      const std::uint32_t aligned = offset & ~static_cast<std::uint32_t>(size - 1);
      for (int i = 0; i < size; ++i)
        sram_[aligned + static_cast<std::uint32_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
      break;
    }
    case Area::Flash:
      // Writes into the flash area fill the EFC's latch buffer, a page wide, repeated
      // through the area; only 32-bit writes are allowed.
      if (size == 4) {
        latch_[(offset % kPageSize) / 4] = value;
      } else {
        log_event("EFC: %d-byte write at 0x%08X ignored (the latch takes 32-bit writes only)", size, address);
      }
      break;
    case Area::Peripheral: peripheral_write(address & ~3u, replicate(value, size)); break;
    case Area::None: break;
  }
}

bool At91Sam7sChip::load(std::uint32_t address, const std::uint8_t* bytes, std::size_t length) {
  const std::uint64_t end = std::uint64_t{address} + length;
  if (address >= kFlashBase && end <= std::uint64_t{kFlashBase} + kFlashSize) {
    std::memcpy(flash_.data() + (address - kFlashBase), bytes, length);
    return true;
  }
  if (address >= kSramBase && end <= std::uint64_t{kSramBase} + kSramSize) {
    std::memcpy(sram_.data() + (address - kSramBase), bytes, length);
    return true;
  }
  return false;
}

std::vector<Bus::Region> At91Sam7sChip::load_regions() const {
  return {{"flash", kFlashBase, kFlashSize}, {"SRAM", kSramBase, kSramSize}};
}

// ---- registers ----

std::uint32_t At91Sam7sChip::peripheral_read(std::uint32_t address, bool side_effects) {
  std::uint32_t result = 0;
  if (address >= kAicBase && address < kAicBase + 0x200) {
    result = aic_.read(address - kAicBase);
  } else if (address >= kDbguBase && address < kDbguBase + 0x200) {
    switch (address - kDbguBase) {
      case 0x04: result = dbgu_mode_; break;
      case 0x10: result = dbgu_interrupt_mask_; break;
      case 0x14: result = dbgu_status(); break;
      case 0x20: result = dbgu_baud_; break;
      case 0x40: result = kChipId; break;  // DBGU_CIDR
      default: break;                      // RHR (nothing received), EXID 0
    }
  } else if (address >= kPmcBase && address < kPmcBase + 0x100) {
    switch (address - kPmcBase) {
      case 0x08: result = system_clocks_; break;
      case 0x18: result = peripheral_clocks_; break;
      case 0x20: result = main_oscillator_; break;
      case 0x24: result = (main_oscillator_ & 3) != 0 ? kMainReady | kMainFrequencyCount : 0; break;
      case 0x2C: result = pll_; break;
      case 0x30: result = master_clock_; break;
      case 0x40:
      case 0x44:
      case 0x48: result = programmable_clocks_[(address - kPmcBase - 0x40) / 4]; break;
      case 0x68: result = pmc_status(); break;
      case 0x6C: result = pmc_interrupt_mask_; break;
      default: break;
    }
  } else if (address >= kRstcBase && address < kRstcBase + 0x10) {
    if (address - kRstcBase == 0x4) result = reset_status_;
    if (address - kRstcBase == 0x8) result = reset_mode_;
  } else if (address >= kPitBase && address < kPitBase + 0x10) {
    result = side_effects ? pit_.read(address - kPitBase) : 0;
  } else if (address >= kWdtBase && address < kWdtBase + 0x10) {
    if (address - kWdtBase == 0x4) result = watchdog_mode_;
  } else if (address >= kMcBase) {
    switch (address - kMcBase) {
      case 0x60: result = flash_mode_; break;
      case 0x68: result = flash_status(side_effects); break;
      default: break;  // RCR is write-only; no aborts are recorded (ASR, AASR)
    }
  }
  update_lines();
  return result;
}

void At91Sam7sChip::peripheral_write(std::uint32_t address, std::uint32_t value) {
  if (address >= kAicBase && address < kAicBase + 0x200) {
    aic_.write(address - kAicBase, value);
  } else if (address >= kDbguBase && address < kDbguBase + 0x200) {
    dbgu_write(address - kDbguBase, value);
  } else if (address >= kPmcBase && address < kPmcBase + 0x100) {
    switch (address - kPmcBase) {
      case 0x00: system_clocks_ |= value & 0x781; break;
      case 0x04: system_clocks_ &= ~(value & 0x781); break;
      case 0x10: peripheral_clocks_ |= value & ~3u; break;  // PIDs 0 and 1 are always clocked
      case 0x14: peripheral_clocks_ &= ~value; break;
      case 0x20: main_oscillator_ = value & 0xFF03; break;
      case 0x2C: pll_ = value & 0x3FFFFFFF; break;
      case 0x30: master_clock_ = value & 0x1F; break;
      case 0x40:
      case 0x44:
      case 0x48: programmable_clocks_[(address - kPmcBase - 0x40) / 4] = value & 0x1F; break;
      case 0x60: pmc_interrupt_mask_ |= value & 0x70D; break;
      case 0x64: pmc_interrupt_mask_ &= ~value; break;
      default: break;
    }
  } else if (address >= kRstcBase && address < kRstcBase + 0x10) {
    if ((value >> 24) != 0xA5) return;  // the key guards both registers
    if (address - kRstcBase == 0x0 && (value & 4) != 0) {
      log_event("RSTC: peripheral reset");
      reset_peripherals();
    }
    if (address - kRstcBase == 0x8) reset_mode_ = value & 0x00010F31;
  } else if (address >= kPitBase && address < kPitBase + 0x10) {
    pit_.write(address - kPitBase, value);
  } else if (address >= kWdtBase && address < kWdtBase + 0x10) {
    if (address - kWdtBase == 0x4 && !watchdog_mode_written_) {  // WDT_MR can be written once
      watchdog_mode_ = value;
      watchdog_mode_written_ = true;
    }
  } else if (address >= kMcBase) {
    switch (address - kMcBase) {
      case 0x00:  // MC_RCR: RCB toggles the remap
        if ((value & 1) != 0) {
          remapped_ = !remapped_;
          log_event("MC: %s at 0", remapped_ ? "SRAM" : "flash");
        }
        break;
      case 0x60: flash_mode_ = value & 0x00FF038D; break;
      case 0x64: flash_command(value); break;
      default: break;
    }
  }
  update_lines();
}

// PMC_SR: MOSCS while the oscillator is enabled, LOCK once the PLL has a divider and a
// multiplier, MCKRDY always, PCKRDYx for the enabled programmable clocks.
std::uint32_t At91Sam7sChip::pmc_status() const {
  const bool pll_locked = (pll_ & 0xFF) != 0 && ((pll_ >> 16) & 0x7FF) != 0;
  return (main_oscillator_ & 1) | (pll_locked ? 4u : 0u) | 8u | (system_clocks_ & 0x700);
}

// ---- DBGU ----

std::uint32_t At91Sam7sChip::dbgu_status() const { return dbgu_tx_enabled_ ? kTxRdy | kTxEmpty : 0; }

void At91Sam7sChip::dbgu_write(std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case 0x00:  // DBGU_CR: RSTTX (3), TXEN (6), TXDIS (7)
      if ((value & (1u << 3 | 1u << 7)) != 0)
        dbgu_tx_enabled_ = false;
      else if ((value & (1u << 6)) != 0)
        dbgu_tx_enabled_ = true;
      break;
    case 0x04: dbgu_mode_ = value & 0xCE00; break;
    case 0x08: dbgu_interrupt_mask_ |= value; break;
    case 0x0C: dbgu_interrupt_mask_ &= ~value; break;
    case 0x1C:  // DBGU_THR
      if (dbgu_tx_enabled_ && uart_ != nullptr) {
        std::fputc(static_cast<int>(value & 0xFF), uart_);
        std::fflush(uart_);
      }
      break;
    case 0x20: dbgu_baud_ = value & 0xFFFF; break;
    default: break;
  }
}

// ---- EFC ----

// LOCKE and PROGE show with FRDY, when the command that raised them has finished, and
// clear once read that way (polling software looks at the status that came with FRDY).
std::uint32_t At91Sam7sChip::flash_status(bool side_effects) {
  const bool ready = busy_reads_ == 0;
  std::uint32_t status = (security_bit_ ? kSecurity : 0) | gpnvm_bits_ << 8 | lock_bits_ << 16;
  if (ready) status |= kFrdy | (lock_error_ ? kLocke : 0) | (program_error_ ? kProge : 0);
  if (side_effects) {
    if (ready)
      lock_error_ = program_error_ = false;
    else
      --busy_reads_;
  }
  return status;
}

void At91Sam7sChip::flash_command(std::uint32_t value) {
  if (busy_reads_ > 0) {  // no effect on the flash, but a programming error
    log_event("EFC: command 0x%08X while busy, refused", value);
    program_error_ = true;
    return;
  }
  const std::uint32_t command = value & 0xF;
  const std::uint32_t page = (value >> 8) & 0x3FF;
  if ((value >> 24) != kFlashKey) {
    log_event("EFC: command 0x%08X without the key, refused", value);
    program_error_ = true;
    return;
  }
  switch (command) {
    case kWp:
    case kWpl: {
      busy_reads_ = kPageBusyReads;
      if (region_locked(page)) {
        log_event("EFC: page %u is in locked region %u", page, page / kPagesPerRegion);
        lock_error_ = true;
        break;
      }
      std::uint8_t* target = flash_.data() + page * kPageSize;
      const bool erase_first = (flash_mode_ & kNoEraseBeforeProgramming) == 0;
      for (std::uint32_t i = 0; i < kPageSize; ++i) {
        const auto latched = static_cast<std::uint8_t>(latch_[i / 4] >> (8 * (i % 4)));
        target[i] = erase_first ? latched : static_cast<std::uint8_t>(target[i] & latched);
      }
      log_event("EFC: page %u written", page);
      if (command == kWpl) lock_bits_ |= 1u << (page / kPagesPerRegion);
      break;
    }
    case kSlb:
    case kClb:
      busy_reads_ = kBitBusyReads;
      if (command == kSlb)
        lock_bits_ |= 1u << (page / kPagesPerRegion);
      else
        lock_bits_ &= ~(1u << (page / kPagesPerRegion));
      log_event("EFC: lock region %u %s", page / kPagesPerRegion, command == kSlb ? "locked" : "unlocked");
      break;
    case kEa:
      busy_reads_ = kEraseAllBusyReads;
      if (lock_bits_ != 0) {
        lock_error_ = true;  // a locked region cancels the whole erase
        break;
      }
      std::fill(flash_.begin(), flash_.end(), std::uint8_t{0xFF});
      log_event("EFC: flash erased");
      break;
    case kSgpb:
    case kCgpb:
      if (page >= kGpnvmBits) {
        program_error_ = true;
        break;
      }
      busy_reads_ = kBitBusyReads;
      if (command == kSgpb)
        gpnvm_bits_ |= 1u << page;
      else
        gpnvm_bits_ &= ~(1u << page);
      break;
    case kSsb:
      busy_reads_ = kBitBusyReads;
      security_bit_ = true;
      break;
    default: program_error_ = true; break;
  }
  latch_.fill(0xFFFFFFFFu);
}

}  // namespace qsim
