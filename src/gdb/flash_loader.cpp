#include "gdb/flash_loader.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "commands/flash_agent.h"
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
  // The NOR agent and the on-chip drivers; the flash scan chains need the core out of the way.
  if (bank->driver != FlashDriver::CfiAgent && !onchip_driver(bank->driver)) {
    std::snprintf(text, sizeof text,
                  "flash bank \"%s\" at 0x%08lX needs the %s driver, which this quillox does not have",
                  bank->name.c_str(), static_cast<unsigned long>(bank->base), flash_driver_name(bank->driver));
    return command_error(text);
  }
  size = bank->sector_of(address, start).size;
  return Status::ok();
}

Status FlashLoader::start_agent(std::uint32_t buffer_bytes) {
  if (!target_.ensure_stopped()) return command_error("the core does not stop");
  target_.disarm();
  return agent_.start(buffer_bytes);
}

void FlashLoader::stop_agent() {
  // A board that cannot be stopped or written is left as it is: nothing better
  // can be done, and the sequence already reports its own failure.
  if (!agent_.running() || !target_.interrupt()) return;
  (void)agent_.put_back();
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

Status FlashLoader::program_onchip_banks() {
  const Board& board = target_.board();
  for (const FlashBank& bank : board.banks) {
    if (!onchip_driver(bank.driver)) continue;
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
    Expected<OnchipResult> result = program_onchip(target_.core(), board, bank, std::move(units), OnchipOptions{});
    if (!result) return result.take_error();
  }
  return Status::ok();
}

Status FlashLoader::done() {
  active_ = false;
  if (Status onchip = program_onchip_banks(); !onchip) {
    sectors_.clear();
    return onchip;
  }
  if (sectors_.empty()) return Status::ok();
  // Each sector is erased and written whole, up to its last byte that is not
  // 0xFF; the data goes through the agent's buffer a block at a time.
  std::uint32_t buffer_bytes = 0;
  for (const auto& [start, bytes] : sectors_) {
    const std::size_t last = bytes.find_last_not_of('\xFF');
    const std::size_t used = last == std::string::npos ? 0 : (last + 4) & ~std::size_t{3};
    buffer_bytes = std::max(buffer_bytes, static_cast<std::uint32_t>(std::min<std::size_t>(used, AGENT_BUFFER_BYTES)));
  }
  if (Status started = start_agent(buffer_bytes); !started) return started;
  ArmCore& core = target_.core();
  Status result;
  for (const auto& [start, bytes] : sectors_) {
    // The agent takes the bank's base and the sector's offset in it.
    const std::uint32_t bank_base = target_.board().find_bank(start)->base;
    std::size_t used = bytes.find_last_not_of('\xFF');
    used = used == std::string::npos ? 0 : (used + 4) & ~std::size_t{3};
    std::uint32_t status = 0;
    if (used == 0) {
      if (!core.dcc_send(AGENT_CMD_ERASE) || !core.dcc_send(bank_base) || !core.dcc_send(start - bank_base) ||
          !core.dcc_receive(status)) {
        result = command_error("the flash agent does not answer");
        break;
      }
    } else {
      std::vector<std::uint32_t> words(used / 4);
      for (std::size_t k = 0; k < words.size(); ++k) {
        const auto* b = reinterpret_cast<const unsigned char*>(bytes.data() + 4 * k);
        words[k] =
            static_cast<std::uint32_t>(b[0] | (b[1] << 8) | (b[2] << 16)) | (static_cast<std::uint32_t>(b[3]) << 24);
      }
      if (agent_write_blocks(core, bank_base, start - bank_base, words, status) != 0) {
        result = command_error("the flash agent does not answer");
        break;
      }
    }
    if (status != 0) {
      result = command_error("the flash agent reports status " + std::to_string(status));
      break;
    }
  }
  sectors_.clear();
  stop_agent();
  return result;
}

void FlashLoader::abandon() {
  active_ = false;
  sectors_.clear();
  stop_agent();
}

}  // namespace quillox
