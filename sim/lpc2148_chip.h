// An LPC2148-class chip (NXP UM10139, "LPC214x User manual", and the LPC2141/42/44/46/48 data
// sheet): 512 KiB of flash at 0 whose top 12 KiB hold the boot block, also seen at
// 0x7FFFD000; 32 KiB of RAM at 0x40000000 and 8 KiB of USB DMA RAM at 0x7FD00000; the MEMMAP
// register choosing what the vectors at 0x00-0x3F show; In-Application Programming at
// 0x7FFFFFF1; the boot loader's valid-user-code check; and the system control block, VIC,
// Timer0 and UART0, enough for interrupt-driven programs. sim/README.md lists each fact
// with its section of the manual.
#pragma once
#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "chip.h"
#include "lpc_peripherals.h"

namespace qsim {

namespace lpc2148 {
constexpr std::uint32_t kIdcode = 0x4F1F0F0F;
constexpr std::uint32_t kPartId = 0x0402FF25;
constexpr std::uint32_t kBootCodeVersion = 0x0000020C;  // 2.12, as <major> << 8 | <minor>
constexpr std::uint32_t kFlashSize = 512 * 1024;
constexpr std::uint32_t kBootBlockSize = 12 * 1024;
constexpr std::uint32_t kUserFlashSize = kFlashSize - kBootBlockSize;  // 500 KiB, sectors 0-26
constexpr std::uint32_t kBootBlockBase = 0x7FFFD000;
constexpr std::uint32_t kRamBase = 0x40000000, kRamSize = 32 * 1024;
constexpr std::uint32_t kUsbRamBase = 0x7FD00000, kUsbRamSize = 8 * 1024;
constexpr std::uint32_t kIapEntry = 0x7FFFFFF1;
// Where the boot loader's code sits in the boot block: the simulator performs it.
constexpr std::uint32_t kBootCheckEntry = 0x7FFFFF00;
constexpr std::uint32_t kBootLoaderWait = 0x7FFFD040;  // the boot loader waiting for ISP
constexpr std::uint32_t kMemmap = 0xE01FC040;

// IAP status codes (UM10139, "Flash memory system and programming": IAP status codes).
enum IapStatus : std::uint32_t {
  kCmdSuccess = 0,
  kInvalidCommand = 1,
  kSrcAddrError = 2,
  kDstAddrError = 3,
  kSrcAddrNotMapped = 4,
  kDstAddrNotMapped = 5,
  kCountError = 6,
  kInvalidSector = 7,
  kSectorNotBlank = 8,
  kSectorNotPrepared = 9,
  kCompareError = 10,
  kBusy = 11,
};

// Sector n's offset and size: 4 KiB sectors 0-7, 32 KiB sectors 8-21, 4 KiB sectors 22-26.
constexpr unsigned kSectors = 27;
std::uint32_t sector_offset(unsigned sector);
std::uint32_t sector_size(unsigned sector);
}  // namespace lpc2148

class Lpc2148Chip final : public Chip, private Bus {
 public:
  explicit Lpc2148Chip(const ChipOptions& options);
  std::string_view name() const override { return "lpc2148"; }
  std::uint32_t idcode() const override { return lpc2148::kIdcode; }
  Bus& bus() override { return *this; }
  void reset() override;
  const InterruptLines* interrupt_lines() const override { return &lines_; }
  bool clocked() const override { return true; }
  void tick(std::uint64_t cycles) override;
  std::uint64_t cycles_to_event() const override;
  TrapWindow trap_window() const override { return {lpc2148::kBootCheckEntry, 0x100}; }
  void on_trap(ArmCore& core, std::uint32_t address) override;

  // For tests: the flash array (boot block included) and what MEMMAP selects.
  const std::vector<std::uint8_t>& flash() const { return flash_; }
  std::uint32_t memmap() const { return memmap_; }

 private:
  // Bus
  std::uint32_t read_word(std::uint32_t address) const override;
  std::uint32_t read(std::uint32_t address, int size) override;
  void write(std::uint32_t address, std::uint32_t value, int size) override;
  bool load(std::uint32_t address, const std::uint8_t* bytes, std::size_t length) override;
  std::vector<Region> load_regions() const override;

  // Memory without side effects: the byte store behind an address, or null.
  const std::uint8_t* memory_at(std::uint32_t address) const;
  std::uint32_t peripheral_read(std::uint32_t address);
  void peripheral_write(std::uint32_t address, std::uint32_t value);

  void boot_check(ArmCore& core);
  void iap(ArmCore& core);
  std::uint32_t iap_command(const std::array<std::uint32_t, 5>& command, std::array<std::uint32_t, 4>& result);
  bool sector_range_valid(std::uint32_t first, std::uint32_t last) const;
  int sector_of(std::uint32_t flash_offset) const;

  void update_interrupts();

  std::vector<std::uint8_t> flash_ = std::vector<std::uint8_t>(lpc2148::kFlashSize, 0xFF);
  std::vector<std::uint8_t> ram_ = std::vector<std::uint8_t>(lpc2148::kRamSize, 0);
  std::vector<std::uint8_t> usb_ram_ = std::vector<std::uint8_t>(lpc2148::kUsbRamSize, 0);
  std::uint32_t memmap_ = 0;
  std::array<bool, lpc2148::kSectors> prepared_{};

  // System control block (UM10139, "System control block"): stored as written; the PLL takes a new
  // setting after the feed sequence and reports lock at once.
  std::uint32_t mamcr_ = 0, mamtim_ = 7, pllcon_ = 0, pllcfg_ = 0, pll_active_con_ = 0, pll_active_cfg_ = 0;
  std::uint32_t pll_feed_ = 0, vpbdiv_ = 0, pconp_ = 0x001817BE, pcon_ = 0, scs_ = 0, extint_ = 0;
  std::uint32_t pll1con_ = 0, pll1cfg_ = 0;

  // VIC (UM10139, "Vectored Interrupt Controller").
  std::uint32_t vic_raw_software_ = 0, vic_select_ = 0, vic_enable_ = 0, vic_protection_ = 0;
  std::uint32_t vic_default_vector_ = 0;
  std::array<std::uint32_t, 16> vic_vector_{}, vic_control_{};
  InterruptLines lines_;

  LpcTimer timer0_;
  LpcUart uart0_;

  // Other peripheral registers programs write (pin select, GPIO): kept as written.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> plain_registers_;
};

}  // namespace qsim
