#include "gdb/flash_loader.h"

#include <algorithm>

#include "commands/flash_agent.h"
#include "datafile/file_location.h"

namespace quillox {

namespace {

constexpr std::uint32_t kNorBase = 0x80000000;
// What the agent occupies: its image from the start of RAM (4 KiB at most) and
// its stack at the top.
constexpr std::uint32_t kAgentAddress = 0x40000000;
constexpr std::uint32_t kAgentImageMax = 0x1000;
constexpr std::uint32_t kAgentStack = 0x4000FC00;
constexpr std::uint32_t kAgentStackSize = 0x400;
// Supervisor mode, IRQ and FIQ masked, ARM state.
constexpr std::uint32_t kAgentCpsr = 0xD3;
constexpr std::size_t kPathMax = 4096;

std::string find_agent() {
  for (const char* name :
       {"agent/quillox-agent.bin", "../share/quillox/agent/quillox-agent.bin", "quillox-agent.bin"}) {
    std::string path = name;
    if (locate_file(path, kPathMax) == 0) return path;
  }
  return {};
}

}  // namespace

bool FlashLoader::sector_of(std::uint32_t address, std::uint32_t& start, std::uint32_t& size) {
  const MemoryRegion* region = find_region(address, 1);
  if (region == nullptr || region->kind != RegionKind::Flash || region->start != kNorBase) return false;
  std::uint32_t at = region->start;
  for (const auto& [sector_size, count] : region->sectors) {
    for (std::uint32_t k = 0; k < count; ++k, at += sector_size) {
      if (address >= at && address - at < sector_size) {
        start = at;
        size = sector_size;
        return true;
      }
    }
  }
  return false;
}

int FlashLoader::start_agent(std::uint32_t buffer_bytes, std::string& why) {
  std::vector<std::uint8_t> image;
  const std::string path = find_agent();
  if (path.empty() || load_file(path, image) <= 0 || image.size() > kAgentImageMax) {
    why = "no flash agent (agent/quillox-agent.bin beside quillox)";
    return -1;
  }
  if (target_.ensure_stopped() != 0) {
    why = "the core does not stop";
    return -1;
  }
  saved_ram_.clear();
  for (const auto& [start, size] :
       {std::pair{kAgentAddress, kAgentImageMax}, std::pair{AGENT_BUFFER_ADDRESS, buffer_bytes},
        std::pair{kAgentStack, kAgentStackSize}}) {
    if (size == 0) continue;
    std::string bytes;
    if (target_.read_memory(start, size, bytes) != 0) {
      why = "cannot save the RAM the agent needs";
      return -1;
    }
    saved_ram_.emplace_back(start, std::move(bytes));
  }
  if (target_.write_memory(kAgentAddress, std::string(image.begin(), image.end())) != 0) {
    why = "cannot place the agent";
    return -1;
  }
  ArmCore& core = target_.core();
  saved_registers_ = core.registers;
  core.registers.regs[REG_PC] = kAgentAddress;
  core.registers.regs[REG_CPSR] = kAgentCpsr;
  target_.disarm();
  core.restart();
  agent_running_ = true;
  return 0;
}

void FlashLoader::stop_agent() {
  if (!agent_running_) return;
  agent_running_ = false;
  if (target_.interrupt() != 0) return;
  for (const auto& [start, bytes] : saved_ram_) target_.write_memory(start, bytes);
  target_.core().registers = saved_registers_;
}

int FlashLoader::erase(std::uint32_t address, std::uint32_t length, std::string& why) {
  if (!active_) {
    active_ = true;
    sectors_.clear();
  }
  const std::uint64_t end = std::uint64_t{address} + length;
  for (std::uint64_t at = address; at < end;) {
    std::uint32_t start = 0;
    std::uint32_t size = 0;
    if (!sector_of(static_cast<std::uint32_t>(at), start, size)) {
      why = "not in the NOR flash";
      return -1;
    }
    // Erased sectors are programmed whole at the end (all 0xFF if nothing is written).
    sectors_.try_emplace(start, std::string(size, '\xFF'));
    at = std::uint64_t{start} + size;
  }
  return 0;
}

int FlashLoader::write(std::uint32_t address, const std::string& bytes, std::string& why) {
  for (std::size_t k = 0; k < bytes.size(); ++k) {
    const std::uint32_t at = address + static_cast<std::uint32_t>(k);
    std::uint32_t start = 0;
    std::uint32_t size = 0;
    if (!sector_of(at, start, size)) {
      why = "not in the NOR flash";
      return -1;
    }
    auto sector = sectors_.find(start);
    if (sector == sectors_.end()) {
      why = "write into a sector not erased";
      return -1;
    }
    sector->second[at - start] = bytes[k];
  }
  return 0;
}

int FlashLoader::done(std::string& why) {
  active_ = false;
  if (sectors_.empty()) return 0;
  // Each sector is erased and written whole, up to its last byte that is not
  // 0xFF; the data goes through the agent's buffer a block at a time.
  std::uint32_t buffer_bytes = 0;
  for (const auto& [start, bytes] : sectors_) {
    const std::size_t last = bytes.find_last_not_of('\xFF');
    const std::size_t used = last == std::string::npos ? 0 : (last + 4) & ~std::size_t{3};
    buffer_bytes = std::max(buffer_bytes, static_cast<std::uint32_t>(std::min<std::size_t>(used, AGENT_BUFFER_BYTES)));
  }
  if (start_agent(buffer_bytes, why) != 0) return -1;
  ArmCore& core = target_.core();
  int result = 0;
  for (const auto& [start, bytes] : sectors_) {
    std::size_t used = bytes.find_last_not_of('\xFF');
    used = used == std::string::npos ? 0 : (used + 4) & ~std::size_t{3};
    std::uint32_t status = 0;
    if (used == 0) {
      if (core.dcc_send(AGENT_CMD_ERASE) != 0 || core.dcc_send(kNorBase) != 0 || core.dcc_send(start - kNorBase) != 0 ||
          core.dcc_receive(status) != 0) {
        why = "the flash agent does not answer";
        result = -1;
        break;
      }
    } else {
      std::vector<std::uint32_t> words(used / 4);
      for (std::size_t k = 0; k < words.size(); ++k) {
        const auto* b = reinterpret_cast<const unsigned char*>(bytes.data() + 4 * k);
        words[k] =
            static_cast<std::uint32_t>(b[0] | (b[1] << 8) | (b[2] << 16)) | (static_cast<std::uint32_t>(b[3]) << 24);
      }
      if (agent_write_blocks(core, kNorBase, start - kNorBase, words, status) != 0) {
        why = "the flash agent does not answer";
        result = -1;
        break;
      }
    }
    if (status != 0) {
      why = "the flash agent reports status " + std::to_string(status);
      result = -1;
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
