#include "memory.h"

#include <algorithm>

#include "sim_log.h"

namespace qsim {

std::uint32_t Memory::read_word(std::uint32_t address) const {
    address &= ~3u;
    const std::uint8_t* bytes = nullptr;
    if (address - kFlashBase < kFlashSize) bytes = &flash[address - kFlashBase];
    else if (address - kRamBase < kRamSize) bytes = &ram[address - kRamBase];
    if (!bytes) return 0;
    return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

std::uint32_t Memory::read(std::uint32_t address, int size) {
    std::uint32_t word = read_word(address);
    if (size == 4) return word;
    unsigned shift = 8 * (address & (size == 2 ? 2u : 3u));
    return (word >> shift) & (size == 2 ? 0xFFFFu : 0xFFu);
}

void Memory::write(std::uint32_t address, std::uint32_t value, int size) {
    if (size == 4) address &= ~3u;
    if (size == 2) address &= ~1u;
    if (address - kRamBase >= kRamSize) {
        log_event("write of 0x%08X to 0x%08X ignored (not RAM)", value, address);
        return;
    }
    std::uint32_t offset = address - kRamBase;
    for (int i = 0; i < size; ++i) ram[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void Memory::erase_sector(std::uint32_t sector_index) {
    if (sector_index >= kFlashSize / kFlashSectorSize) return;
    log_event("flash sector %u erased", sector_index);
    auto first = flash.begin() + sector_index * kFlashSectorSize;
    std::fill(first, first + kFlashSectorSize, 0xFF);
}

void Memory::program_byte(std::uint32_t flash_offset, std::uint8_t value) {
    if (flash_offset < kFlashSize) flash[flash_offset] &= value;
}

}  // namespace qsim
