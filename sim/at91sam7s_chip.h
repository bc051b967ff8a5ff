// The AT91SAM7S256-class chip (Atmel AT91SAM7S Series data sheet, doc 6175): 256 KiB of
// flash at 0x00100000 behind the Embedded Flash Controller, 64 KiB of SRAM at 0x00200000,
// flash or SRAM at 0 by the Memory Controller's remap, and the system controller
// peripherals a debugger and an interrupt-driven program meet: AIC, PIT, DBGU, PMC/CKGR,
// WDT and RSTC. sim/README.md lists what each register does here and where it comes from.
#pragma once
#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "chip.h"

namespace qsim {

// The Advanced Interrupt Controller (data sheet section "AIC"): 32 sources, source 1 the
// system controller's OR of PIT, DBGU, PMC, RSTC, WDT and MC; 8 priority levels with the
// in-service stack that IVR reads push and EOICR writes pop.
class Sam7Aic {
 public:
  void reset();
  std::uint32_t read(std::uint32_t offset);
  void write(std::uint32_t offset, std::uint32_t value);
  // The level of one internal source line (level-sensitive sources follow it; edge-
  // triggered ones latch its rising edge).
  void set_source(unsigned source, bool level);
  bool irq() const;
  bool fiq() const;

 private:
  bool edge_triggered(unsigned source) const { return ((smr_[source] >> 5) & 1) != 0; }
  unsigned priority(unsigned source) const { return smr_[source] & 7; }
  std::uint32_t pending() const;
  int highest_pending() const;  // -1: none above the current level
  int current_level() const { return stack_.empty() ? -1 : static_cast<int>(priority(stack_.back())); }

  std::array<std::uint32_t, 32> smr_{};
  std::array<std::uint32_t, 32> svr_{};
  std::uint32_t levels_ = 0;   // the source lines as they are now
  std::uint32_t latched_ = 0;  // edges seen and ISCR-set sources, cleared by IVR/ICCR
  std::uint32_t enabled_ = 0;
  std::uint32_t spurious_ = 0;
  std::uint32_t debug_control_ = 0;
  std::vector<unsigned> stack_;  // sources in service, lowest priority first
  unsigned current_source_ = 0;
};

// The Periodic Interval Timer: counts MCK/16; at PIV it wraps, PICNT counts and PITS sets.
class Sam7Pit {
 public:
  void reset();
  std::uint32_t read(std::uint32_t offset);
  void write(std::uint32_t offset, std::uint32_t value);
  void tick(std::uint64_t master_clocks);
  std::uint64_t cycles_to_event() const;
  bool interrupt() const { return status_ && (mode_ & kPitIen) != 0; }

 private:
  static constexpr std::uint32_t kPitEn = 1u << 24, kPitIen = 1u << 25;
  std::uint32_t piv() const { return mode_ & 0xFFFFF; }
  std::uint32_t value() const { return cpiv_ | picnt_ << 20; }
  std::uint32_t mode_ = 0x000FFFFF;
  std::uint32_t cpiv_ = 0;
  std::uint32_t picnt_ = 0;
  bool status_ = false;
  bool running_ = false;
  std::uint64_t prescale_ = 0;  // master clocks towards the next count (16 make one)
};

class At91Sam7sChip final : public Chip, private Bus {
 public:
  explicit At91Sam7sChip(const ChipOptions& options);

  static constexpr std::uint32_t kFlashBase = 0x00100000, kFlashSize = 256 * 1024, kPageSize = 256;
  static constexpr std::uint32_t kPages = kFlashSize / kPageSize, kLockRegions = 16;
  static constexpr std::uint32_t kPagesPerRegion = kPages / kLockRegions;
  static constexpr std::uint32_t kGpnvmBits = 2;
  static constexpr std::uint32_t kSramBase = 0x00200000, kSramSize = 64 * 1024;
  static constexpr std::uint32_t kChipId = 0x270B0940;

  std::string_view name() const override { return "at91sam7s256"; }
  std::uint32_t idcode() const override { return 0x3F0F0F0F; }
  Bus& bus() override { return *this; }
  void reset() override;
  const InterruptLines* interrupt_lines() const override { return &lines_; }
  bool clocked() const override { return true; }
  void tick(std::uint64_t cycles) override;
  std::uint64_t cycles_to_event() const override;

  // For tests: the flash array, lock bits and GPNVM bits as the EFC keeps them.
  const std::vector<std::uint8_t>& flash() const { return flash_; }
  bool remapped() const { return remapped_; }

 private:
  // Bus
  std::uint32_t read_word(std::uint32_t address) const override;
  std::uint32_t read(std::uint32_t address, int size) override;
  void write(std::uint32_t address, std::uint32_t value, int size) override;
  bool load(std::uint32_t address, const std::uint8_t* bytes, std::size_t length) override;
  std::vector<Region> load_regions() const override;

  enum class Area { None, Flash, Sram, Peripheral };
  // Which memory an address reaches, and the offset in it (mirrors folded).
  Area decode(std::uint32_t address, std::uint32_t& offset) const;
  std::uint32_t memory_word(Area area, std::uint32_t offset) const;
  std::uint32_t peripheral_read(std::uint32_t address, bool side_effects);
  void peripheral_write(std::uint32_t address, std::uint32_t value);

  // Embedded Flash Controller
  std::uint32_t flash_status(bool side_effects);
  void flash_command(std::uint32_t value);
  bool region_locked(std::uint32_t page) const { return ((lock_bits_ >> (page / kPagesPerRegion)) & 1) != 0; }

  void reset_peripherals();
  void dbgu_write(std::uint32_t offset, std::uint32_t value);
  std::uint32_t dbgu_status() const;
  std::uint32_t pmc_status() const;
  void update_lines();

  std::FILE* uart_;
  InterruptLines lines_;
  std::vector<std::uint8_t> flash_ = std::vector<std::uint8_t>(kFlashSize, 0xFF);
  std::vector<std::uint8_t> sram_ = std::vector<std::uint8_t>(kSramSize, 0);
  bool remapped_ = false;

  // EFC: the latch buffer that writes into the flash area fill, and the non-volatile bits.
  std::array<std::uint32_t, kPageSize / 4> latch_{};
  std::uint32_t flash_mode_ = 0;
  std::uint32_t lock_bits_ = 0;
  std::uint32_t gpnvm_bits_ = 0;
  bool security_bit_ = false;
  bool lock_error_ = false;
  bool program_error_ = false;
  unsigned busy_reads_ = 0;  // MC_FSR reads before FRDY sets again

  Sam7Aic aic_;
  Sam7Pit pit_;

  // DBGU
  std::uint32_t dbgu_mode_ = 0;
  std::uint32_t dbgu_interrupt_mask_ = 0;
  std::uint32_t dbgu_baud_ = 0;
  bool dbgu_tx_enabled_ = false;

  // PMC and clock generator
  std::uint32_t system_clocks_ = 1;  // PCK on
  std::uint32_t peripheral_clocks_ = 0;
  std::uint32_t main_oscillator_ = 0;
  std::uint32_t pll_ = 0x3F00;
  std::uint32_t master_clock_ = 0;
  std::array<std::uint32_t, 3> programmable_clocks_{};
  std::uint32_t pmc_interrupt_mask_ = 0;

  // WDT and RSTC
  std::uint32_t watchdog_mode_ = 0x3FFF2FFF;
  bool watchdog_mode_written_ = false;
  std::uint32_t reset_mode_ = 0;
  std::uint32_t reset_status_ = 0;
};

}  // namespace qsim
