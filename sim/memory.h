// The board's memory map: 256 KiB of flash at 0, 64 KiB of RAM at 0x40000000.
// Other addresses read 0 and ignore writes. The core cannot write the flash; only the
// flash-programming chains and the flash agent change it, and programming only clears bits.
#pragma once
#include <cstdint>
#include <vector>

namespace qsim {

constexpr std::uint32_t kFlashBase = 0x00000000;
constexpr std::uint32_t kFlashSize = 256 * 1024;
constexpr std::uint32_t kFlashSectorSize = 32 * 1024;
constexpr std::uint32_t kRamBase = 0x40000000;
constexpr std::uint32_t kRamSize = 64 * 1024;

struct Memory {
    std::vector<std::uint8_t> flash = std::vector<std::uint8_t>(kFlashSize, 0xFF);
    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(kRamSize, 0);

    // The aligned word that holds the address, little-endian, without side effects.
    std::uint32_t read_word(std::uint32_t address) const;
    // A bus read of `size` bytes (1, 2 or 4) at `address` aligned down to the size, zero-
    // extended. Not const: a device on the bus may change state when read.
    std::uint32_t read(std::uint32_t address, int size);
    // Bus writes from the core, by size 1, 2 or 4 at the (aligned-down) address.
    void write(std::uint32_t address, std::uint32_t value, int size);

    // Flash programming: erase sets a whole sector to 0xFF, program ANDs bytes in.
    bool flash_contains(std::uint32_t address) const { return address < kFlashSize; }
    void erase_sector(std::uint32_t sector_index);
    void program_byte(std::uint32_t flash_offset, std::uint8_t value);
};

}  // namespace qsim
