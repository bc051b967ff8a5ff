#include "gdb/flash_loader.h"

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

Status FlashLoader::start_agent() {
  std::vector<std::uint8_t> image;
  const std::string path = find_agent();
  if (path.empty() || load_file(path, image) <= 0 || image.size() > kAgentImageMax) {
    return command_error("no flash agent (agent/quillox-agent.bin beside quillox)");
  }
  if (!target_.ensure_stopped()) return command_error("the core does not stop");
  saved_ram_.clear();
  for (const auto& [start, size] :
       {std::pair{kAgentAddress, kAgentImageMax}, std::pair{kAgentStack, kAgentStackSize}}) {
    Expected<std::string> bytes = target_.read_memory(start, size);
    if (!bytes) return command_error("cannot save the RAM the agent needs");
    saved_ram_.emplace_back(start, std::move(*bytes));
  }
  if (!target_.write_memory(kAgentAddress, std::string(image.begin(), image.end()))) {
    return command_error("cannot place the agent");
  }
  ArmCore& core = target_.core();
  saved_registers_ = core.registers;
  core.registers.regs[REG_PC] = kAgentAddress;
  core.registers.regs[REG_CPSR] = kAgentCpsr;
  target_.disarm();
  core.restart();
  agent_running_ = true;
  return Status::ok();
}

void FlashLoader::stop_agent() {
  if (!agent_running_) return;
  agent_running_ = false;
  // A board that cannot be stopped or written is left as it is: nothing better
  // can be done, and the sequence already reports its own failure.
  if (!target_.interrupt()) return;
  for (const auto& [start, bytes] : saved_ram_) {
    if (!target_.write_memory(start, bytes)) return;
  }
  target_.core().registers = saved_registers_;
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
    if (!sector_of(static_cast<std::uint32_t>(at), start, size)) {
      return command_error("not in the NOR flash");
    }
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
    if (!sector_of(at, start, size)) {
      return command_error("not in the NOR flash");
    }
    auto sector = sectors_.find(start);
    if (sector == sectors_.end()) {
      return command_error("write into a sector not erased");
    }
    sector->second[at - start] = bytes[k];
  }
  return Status::ok();
}

Status FlashLoader::done() {
  active_ = false;
  if (sectors_.empty()) return Status::ok();
  if (Status started = start_agent(); !started) return started;
  ArmCore& core = target_.core();
  Status result;
  for (const auto& [start, bytes] : sectors_) {
    // Erase and write the sector whole, up to its last byte that is not 0xFF.
    std::size_t used = bytes.find_last_not_of('\xFF');
    used = used == std::string::npos ? 0 : (used + 4) & ~std::size_t{3};
    std::uint32_t status = 0;
    if (used == 0) {
      if (core.dcc_send(AGENT_CMD_ERASE) != 0 || core.dcc_send(kNorBase) != 0 || core.dcc_send(start - kNorBase) != 0 ||
          core.dcc_receive(status) != 0) {
        result = command_error("the flash agent does not answer");
        break;
      }
    } else {
      bool sent = core.dcc_send(AGENT_CMD_ERASE_WRITE) == 0 && core.dcc_send(kNorBase) == 0 &&
                  core.dcc_send(start - kNorBase) == 0 && core.dcc_send(static_cast<std::uint32_t>(used)) == 0;
      for (std::size_t k = 0; sent && k < used; k += 4) {
        const auto word = static_cast<std::uint32_t>(
            static_cast<unsigned char>(bytes[k]) | (static_cast<unsigned char>(bytes[k + 1]) << 8) |
            (static_cast<unsigned char>(bytes[k + 2]) << 16) |
            (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k + 3])) << 24));
        sent = core.dcc_send(word) == 0;
      }
      if (!sent || core.dcc_receive(status) != 0) {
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
