#include "gdb/flash_loader.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "commands/chain_flash.h"
#include "commands/nor_agent.h"
#include "commands/onchip_flash.h"

namespace quillox {

Status FlashLoader::sector_of(std::uint32_t address, std::uint32_t& start, std::uint32_t& size) const {
  const Board& board = target_.board();
  const FlashBank* bank = board.find_bank(address);
  char text[200];
  if (bank == nullptr) {
    std::snprintf(text, sizeof text, "0x%08lX is not in a flash bank of the board %s",
                  static_cast<unsigned long>(address), board.name.c_str());
    return command_error(text);
  }
  size = bank->sector_of(address, start).size;
  return Status::ok();
}

Status FlashLoader::erase(std::uint32_t address, std::uint32_t length) {
  if (!active_) {
    active_ = true;
    sectors_.clear();
  }
  const std::uint64_t end = std::uint64_t{address} + length;
  for (std::uint64_t at = address; at < end;) {
    std::uint32_t start = 0;
    std::uint32_t size = 0;
    if (Status in_bank = sector_of(static_cast<std::uint32_t>(at), start, size); !in_bank) return in_bank;
    // Erased sectors are programmed whole at the end (all 0xFF if nothing is written).
    sectors_.try_emplace(start, std::string(size, '\xFF'));
    at = std::uint64_t{start} + size;
  }
  return Status::ok();
}

Status FlashLoader::write(std::uint32_t address, const std::string& bytes) {
  for (std::size_t k = 0; k < bytes.size(); ++k) {
    const std::uint32_t at = address + static_cast<std::uint32_t>(k);
    std::uint32_t start = 0;
    std::uint32_t size = 0;
    if (Status in_bank = sector_of(at, start, size); !in_bank) return in_bank;
    auto sector = sectors_.find(start);
    if (sector == sectors_.end()) {
      return command_error("write into a sector not erased");
    }
    sector->second[at - start] = bytes[k];
  }
  return Status::ok();
}

Status FlashLoader::program_banks() {
  const Board& board = target_.board();
  for (const FlashBank& bank : board.banks) {
    std::vector<FlashUnit> units;
    for (auto sector = sectors_.begin(); sector != sectors_.end();) {
      if (board.find_bank(sector->first) != &bank) {
        ++sector;
        continue;
      }
      units.push_back({sector->first, std::vector<std::uint8_t>(sector->second.begin(), sector->second.end())});
      sector = sectors_.erase(sector);
    }
    if (units.empty()) continue;
    if (Status stopped = target_.ensure_stopped(); !stopped) return stopped;
    target_.disarm();
    // GDB erased each sector before writing it: its every byte is the image's (0xFF where nothing was written).
    std::vector<std::vector<bool>> covered;
    for (const FlashUnit& unit : units) covered.emplace_back(unit.bytes.size(), true);
    if (bank.driver == FlashDriver::FlashChains) {
      Expected<ChainFlashResult> result = program_flash_chains(target_.core(), bank, units, covered, false);
      if (!result) return result.take_error();
      continue;
    }
    Expected<OnchipResult> result =
        bank.driver == FlashDriver::CfiAgent
            ? program_nor(target_.core(), board, bank, std::move(units), covered, OnchipOptions{})
            : program_onchip(target_.core(), board, bank, std::move(units), OnchipOptions{});
    if (!result) return result.take_error();
  }
  return Status::ok();
}

Status FlashLoader::done() {
  active_ = false;
  Status result = program_banks();
  sectors_.clear();
  return result;
}

void FlashLoader::abandon() {
  active_ = false;
  sectors_.clear();
}

}  // namespace quillox
