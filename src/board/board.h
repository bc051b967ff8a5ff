#ifndef QUILLOX_BOARD_BOARD_H
#define QUILLOX_BOARD_BOARD_H

// A board as data: its JTAG chain, memory map, flash banks, RAM work area,
// reset wiring and TCK limit. Everything the tool does that depends on the
// board asks this model; a board file fills it (board/board_file.h), and
// without one the board is the simulated board the tool was built around.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillox {

// One TAP of the chain. IR capture: the bits the instruction register loads in
// Capture-IR, compared under the mask (the two low bits are 01 on every TAP).
struct BoardTap {
  std::string name;
  unsigned ir_length = 4;
  std::vector<std::uint32_t> idcodes;  // any of these; empty: not checked
  std::uint32_t ir_capture = 0x1;
  std::uint32_t ir_capture_mask = 0x3;
  bool arm7tdmi = false;

  bool operator==(const BoardTap&) const = default;
};

// io regions are reachable but never cached or read ahead: every access is
// one the user asked for.
enum class RegionKind { Ram, Rom, Flash, Io };

struct MemoryRegion {
  std::string name;
  std::uint32_t start = 0;
  std::uint32_t size = 0;
  RegionKind kind = RegionKind::Ram;

  bool operator==(const MemoryRegion&) const = default;

  // The last byte's address plus one, in 64 bits so the top of memory does not wrap.
  std::uint64_t end() const { return std::uint64_t{start} + size; }
  bool holds(std::uint32_t address, std::uint64_t length) const {
    return address >= start && std::uint64_t{address} + length <= end();
  }
};

// Who programs a flash bank: the CFI NOR agent run from the work area, the
// chip's own flash-programming scan chains, NXP LPC2000 In-Application
// Programming, the Atmel AT91SAM7 Embedded Flash Controller.
enum class FlashDriver { CfiAgent, FlashChains, Lpc2000Iap, At91sam7Efc };

// A run of erase units of one size.
struct SectorRun {
  std::uint32_t size = 0;
  std::uint32_t count = 0;

  bool operator==(const SectorRun&) const = default;
};

struct FlashBank {
  std::string name;
  std::uint32_t base = 0;
  std::uint32_t size = 0;
  FlashDriver driver = FlashDriver::CfiAgent;
  std::vector<SectorRun> sectors;  // from the base up; they add up to the size
  // Driver parameters (0 where the driver takes none).
  std::uint32_t core_clock_khz = 0;  // lpc2000: CCLK during IAP; at91sam7: the master clock
  std::uint32_t iap_entry = 0;       // lpc2000: the IAP entry (Thumb, odd)
  std::uint32_t controller = 0;      // at91sam7: the EFC's register base (MC_FMR)

  bool operator==(const FlashBank&) const = default;

  std::uint64_t end() const { return std::uint64_t{base} + size; }
  // The erase unit holding `address` (which must be in the bank): its start and size.
  SectorRun sector_of(std::uint32_t address, std::uint32_t& start) const;
};

// RAM lent to agents and stubs. When `backup` is set its contents are read
// before and written back after.
struct WorkArea {
  std::uint32_t address = 0;
  std::uint32_t size = 0;
  bool backup = true;

  bool operator==(const WorkArea&) const = default;
};

struct ResetWiring {
  bool srst = true;  // nSRST reaches the connector
  bool trst = false;
  bool srst_pulls_trst = false;  // asserting nSRST also resets the TAP
  unsigned srst_pulse_ms = 100;  // how long RESET holds nSRST
  unsigned srst_delay_ms = 250;  // the wait after nSRST is released
  unsigned trst_pulse_ms = 0;
  unsigned trst_delay_ms = 0;
  bool connect_under_reset = false;

  bool operator==(const ResetWiring&) const = default;
};

struct Board {
  std::string name;
  std::string description;
  std::vector<BoardTap> chain;  // TDI to TDO
  std::vector<MemoryRegion> regions;
  std::vector<FlashBank> banks;
  WorkArea work_area;
  ResetWiring reset;
  unsigned max_tck_khz = 0;  // 0: no limit but the port's own speed
  // The exception vectors sit at 0xFFFF0000 instead of 0 (a core with a high
  // vectors option); the SWI vector is then 0xFFFF0008.
  bool high_vectors = false;
  // True for a board named with -b: its chain's IDCODEs are checked at connect.
  bool check_chain = false;

  bool operator==(const Board&) const = default;

  // The ARM7TDMI's TAP (a checked board has exactly one).
  const BoardTap* arm_tap() const;
  // The region that holds [address, address + length), or null (also for a
  // range that runs past the end of its region).
  const MemoryRegion* find_region(std::uint32_t address, std::uint64_t length) const;
  // The flash bank holding `address`, or null.
  const FlashBank* find_bank(std::uint32_t address) const;
};

// The board the simulator models, the default when no board is named:
// internal flash at 0 (programmed through the flash scan chains), RAM at
// 0x40000000, the external NOR flash at 0x80000000 (through the CFI agent).
Board simulated_board();

const char* region_kind_name(RegionKind kind);
const char* flash_driver_name(FlashDriver driver);
std::optional<RegionKind> region_kind_from_name(const std::string& name);
std::optional<FlashDriver> flash_driver_from_name(const std::string& name);

}  // namespace quillox

#endif
