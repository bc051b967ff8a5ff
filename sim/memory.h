// The board's memory map: 256 KiB of internal flash at 0, 64 KiB of RAM at 0x40000000 and
// a 2 MiB external 16-bit NOR flash at 0x80000000. Other addresses read 0 and ignore writes.
// The core cannot write the internal flash; only the flash-programming chains change it, and
// programming only clears bits. The NOR flash takes the core's bus
// cycles as commands (see nor_flash.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bus.h"
#include "nor_flash.h"

namespace qsim {

constexpr std::uint32_t kFlashBase = 0x00000000;
constexpr std::uint32_t kFlashSize = 256 * 1024;
constexpr std::uint32_t kFlashSectorSize = 32 * 1024;
constexpr std::uint32_t kRamBase = 0x40000000;
constexpr std::uint32_t kRamSize = 64 * 1024;
constexpr std::uint32_t kNorBase = 0x80000000;
constexpr std::uint32_t kNorSize = NorFlash::kSize;

struct Memory final : Bus {
  std::vector<std::uint8_t> flash = std::vector<std::uint8_t>(kFlashSize, 0xFF);
  std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(kRamSize, 0);
  NorFlash nor;

  // The aligned word that holds the address, little-endian, without side effects.
  std::uint32_t read_word(std::uint32_t address) const override;
  // A bus read of `size` bytes (1, 2 or 4) at `address` aligned down to the size, zero-
  // extended. Not const: a device on the bus may change state when read.
  std::uint32_t read(std::uint32_t address, int size) override;
  // Bus writes from the core, by size 1, 2 or 4 at the (aligned-down) address.
  void write(std::uint32_t address, std::uint32_t value, int size) override;

  // Places bytes straight into whichever memory holds all of [address, address + length)
  // (flash, RAM or NOR array), as a programmer would before power-on. False, and nothing
  // written, when the range is not wholly inside one of them.
  bool load(std::uint32_t address, const std::uint8_t* bytes, std::size_t length) override;
  std::vector<Region> load_regions() const override;

  // Flash programming: erase sets a whole sector to 0xFF, program ANDs bytes in.
  bool flash_contains(std::uint32_t address) const { return address < kFlashSize; }
  void erase_sector(std::uint32_t sector_index);
  void program_byte(std::uint32_t flash_offset, std::uint8_t value);
};

}  // namespace qsim
