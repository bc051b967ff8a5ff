#include "memory.h"

#include <algorithm>

#include "sim_log.h"

namespace qsim {

namespace {

bool inside(std::uint32_t address, std::uint32_t base, std::uint32_t size) { return address - base < size; }

// The NOR part is 16 bits wide: a word access is two bus cycles, low half first.
std::uint32_t pack_halves(std::uint32_t low, std::uint32_t high) { return low | (high << 16); }

}  // namespace

std::uint32_t Memory::read_word(std::uint32_t address) const {
  address &= ~3u;
  if (inside(address, kNorBase, kNorSize)) {
    std::uint32_t offset = address - kNorBase;
    return pack_halves(nor.peek(offset), nor.peek(offset + 2));
  }
  const std::uint8_t* bytes = nullptr;
  if (address - kFlashBase < kFlashSize)
    bytes = &flash[address - kFlashBase];
  else if (address - kRamBase < kRamSize)
    bytes = &ram[address - kRamBase];
  if (!bytes) return 0;
  return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

std::uint32_t Memory::read(std::uint32_t address, int size) {
  if (inside(address, kNorBase, kNorSize)) {
    std::uint32_t offset = address - kNorBase;
    if (size == 4) {
      offset &= ~3u;
      std::uint32_t low = nor.read(offset);
      return pack_halves(low, nor.read(offset + 2));
    }
    std::uint32_t half = nor.read(offset & ~1u);
    return size == 2 ? half : (half >> (8 * (offset & 1u))) & 0xFFu;
  }
  std::uint32_t word = read_word(address);
  if (size == 4) return word;
  unsigned shift = 8 * (address & (size == 2 ? 2u : 3u));
  return (word >> shift) & (size == 2 ? 0xFFFFu : 0xFFu);
}

void Memory::write(std::uint32_t address, std::uint32_t value, int size) {
  if (size == 4) address &= ~3u;
  if (size == 2) address &= ~1u;
  if (inside(address, kNorBase, kNorSize)) {
    // The core drives a byte on every byte lane and a halfword on both halves, so a
    // byte store reaches the 16-bit part as that byte in both halves of the cycle.
    std::uint32_t offset = (address - kNorBase) & ~1u;
    if (size == 1) value = (value & 0xFFu) * 0x0101u;
    nor.write(offset, static_cast<std::uint16_t>(value));
    if (size == 4) nor.write(offset + 2, static_cast<std::uint16_t>(value >> 16));
    return;
  }
  if (address - kRamBase >= kRamSize) {
    log_event("write of 0x%08X to 0x%08X ignored (not RAM)", value, address);
    return;
  }
  std::uint32_t offset = address - kRamBase;
  for (unsigned i = 0; i < static_cast<unsigned>(size); ++i)
    ram[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

bool Memory::load(std::uint32_t address, const std::uint8_t* bytes, std::size_t length) {
  struct Store {
    std::uint32_t base;
    std::vector<std::uint8_t>& store;
  };
  for (Store region : {Store{kFlashBase, flash}, Store{kRamBase, ram}, Store{kNorBase, nor.array()}}) {
    std::uint32_t offset = address - region.base;
    if (offset >= region.store.size() || length > region.store.size() - offset) continue;
    std::copy(bytes, bytes + length, region.store.begin() + offset);
    return true;
  }
  return false;
}

std::vector<Bus::Region> Memory::load_regions() const {
  return {{"flash", kFlashBase, kFlashSize}, {"RAM", kRamBase, kRamSize}, {"NOR flash", kNorBase, kNorSize}};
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
