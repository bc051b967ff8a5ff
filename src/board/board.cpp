#include "board/board.h"

#include <array>
#include <utility>

namespace quillox {

namespace {

constexpr std::array<std::pair<RegionKind, const char*>, 4> kRegionKinds{{
    {RegionKind::Ram, "ram"},
    {RegionKind::Rom, "rom"},
    {RegionKind::Flash, "flash"},
    {RegionKind::Io, "io"},
}};

constexpr std::array<std::pair<FlashDriver, const char*>, 4> kFlashDrivers{{
    {FlashDriver::CfiAgent, "cfi_agent"},
    {FlashDriver::FlashChains, "flash_chains"},
    {FlashDriver::Lpc2000Iap, "lpc2000_iap"},
    {FlashDriver::At91sam7Efc, "at91sam7_efc"},
}};

}  // namespace

SectorRun FlashBank::sector_of(std::uint32_t address, std::uint32_t& start) const {
  std::uint64_t at = base;
  for (const SectorRun& run : sectors) {
    const std::uint64_t run_end = at + std::uint64_t{run.size} * run.count;
    if (address >= at && address < run_end) {
      start = static_cast<std::uint32_t>(at + (address - at) / run.size * run.size);
      return {run.size, 1};
    }
    at = run_end;
  }
  start = address;
  return {0, 0};
}

const BoardTap* Board::arm_tap() const {
  for (const BoardTap& tap : chain) {
    if (tap.arm7tdmi) return &tap;
  }
  return nullptr;
}

const MemoryRegion* Board::find_region(std::uint32_t address, std::uint64_t length) const {
  for (const MemoryRegion& region : regions) {
    if (region.holds(address, length) && address - region.start < region.size) return &region;
  }
  return nullptr;
}

const FlashBank* Board::find_bank(std::uint32_t address) const {
  for (const FlashBank& bank : banks) {
    if (address >= bank.base && address < bank.end()) return &bank;
  }
  return nullptr;
}

Board simulated_board() {
  Board board;
  board.name = "quillox-sim";
  board.description = "quillox-sim's board: ARM7TDMI, 256 KiB chain-programmed flash, 64 KiB RAM, 2 MiB NOR flash";
  board.chain = {{"arm7", 4, {0x3F0F0F0F}, 0x1, 0xF, true}};
  board.regions = {
      {"flash", 0x00000000, 0x40000, RegionKind::Flash},
      {"ram", 0x40000000, 0x10000, RegionKind::Ram},
      {"nor", 0x80000000, 0x200000, RegionKind::Flash},
  };
  FlashBank internal;
  internal.name = "flash";
  internal.base = 0x00000000;
  internal.size = 0x40000;
  internal.driver = FlashDriver::FlashChains;
  internal.sectors = {{0x8000, 8}};
  FlashBank nor;
  nor.name = "nor";
  nor.base = 0x80000000;
  nor.size = 0x200000;
  nor.driver = FlashDriver::CfiAgent;
  // The MX29LV160D bottom-boot part: 16K, 8K, 8K, 32K, then 31 sectors of 64K.
  nor.sectors = {{0x4000, 1}, {0x2000, 2}, {0x8000, 1}, {0x10000, 31}};
  board.banks = {internal, nor};
  board.work_area = {0x40000000, 0x10000, true};
  return board;
}

const char* region_kind_name(RegionKind kind) {
  for (const auto& [value, name] : kRegionKinds) {
    if (value == kind) return name;
  }
  return "?";
}

const char* flash_driver_name(FlashDriver driver) {
  for (const auto& [value, name] : kFlashDrivers) {
    if (value == driver) return name;
  }
  return "?";
}

std::optional<RegionKind> region_kind_from_name(const std::string& name) {
  for (const auto& [value, kind_name] : kRegionKinds) {
    if (name == kind_name) return value;
  }
  return std::nullopt;
}

std::optional<FlashDriver> flash_driver_from_name(const std::string& name) {
  for (const auto& [value, driver_name] : kFlashDrivers) {
    if (name == driver_name) return value;
  }
  return std::nullopt;
}

}  // namespace quillox
