#include "commands/nor_agent.h"

#include <algorithm>
#include <optional>

#include "base/bits.h"
#include "base/format.h"
#include "commands/flash_agent.h"
#include "datafile/file_location.h"
#include "output/progress.h"

namespace quillox {

namespace {

constexpr std::size_t kPathMax = 4096;

bool lent(const WorkArea& area, std::uint32_t start, std::uint32_t size) {
  return start >= area.address && std::uint64_t{start} + size <= std::uint64_t{area.address} + area.size;
}

std::vector<std::uint32_t> words_of(const std::vector<std::uint8_t>& bytes, std::size_t count) {
  std::vector<std::uint32_t> words(count / 4);
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = little_endian_word(bytes.data() + 4 * i);
  return words;
}

// The bytes of a sector the agent must write: up to its last word that is not
// erased (0xFF), since the agent's erase leaves the rest so.
std::size_t used_bytes(const std::vector<std::uint8_t>& bytes) {
  std::size_t used = bytes.size();
  while (used > 0 && bytes[used - 1] == 0xFF) --used;
  return (used + 3) & ~std::size_t{3};
}

}  // namespace

std::string find_flash_agent() {
  for (const char* name :
       {"agent/quillox-agent.bin", "../share/quillox/agent/quillox-agent.bin", "quillox-agent.bin"}) {
    std::string path = name;
    if (locate_file(path, kPathMax) == 0) return path;
  }
  return {};
}

Status FlashAgentPlacement::start(std::uint32_t buffer_bytes) {
  std::vector<std::uint8_t> image;
  const std::string path = find_flash_agent();
  if (path.empty() || load_file(path, image) <= 0 || image.size() > AGENT_IMAGE_MAX) {
    return command_error("no flash agent (agent/quillox-agent.bin beside quillox)");
  }
  while (image.size() % 4 != 0) image.push_back(0);
  // The agent is linked for fixed addresses; the board lends them or not.
  if (!lent(area_, AGENT_IMAGE_ADDRESS, AGENT_IMAGE_MAX) || !lent(area_, AGENT_STACK_ADDRESS, AGENT_STACK_SIZE)) {
    return command_error(
        format_text("the flash agent runs at 0x%08lX with its stack at 0x%08lX, outside the board's work area",
                    static_cast<unsigned long>(AGENT_IMAGE_ADDRESS), static_cast<unsigned long>(AGENT_STACK_ADDRESS)));
  }
  buffer_bytes = (buffer_bytes + 3) & ~3u;
  if (buffer_bytes != 0 && !lent(area_, AGENT_BUFFER_ADDRESS, buffer_bytes)) {
    return command_error(format_text("the flash agent's buffer at 0x%08lX is outside the board's work area",
                                     static_cast<unsigned long>(AGENT_BUFFER_ADDRESS)));
  }
  saved_ram_.clear();
  buffer_saved_ = buffer_bytes;
  if (area_.backup) {
    for (const auto& [start, size] :
         {std::pair{AGENT_IMAGE_ADDRESS, AGENT_IMAGE_MAX}, std::pair{AGENT_BUFFER_ADDRESS, buffer_bytes},
          std::pair{AGENT_STACK_ADDRESS, AGENT_STACK_SIZE}}) {
      if (size == 0) continue;
      std::vector<std::uint32_t> words(size / 4);
      if (!core_.read_words(start, words)) return command_error("cannot save the RAM the agent needs");
      saved_ram_.emplace_back(start, std::move(words));
    }
  }
  if (!core_.write_words(AGENT_IMAGE_ADDRESS, words_of(image, image.size()))) {
    return command_error("cannot place the agent");
  }
  saved_registers_ = core_.registers;
  core_.registers.regs[REG_PC] = AGENT_IMAGE_ADDRESS;
  core_.registers.regs[REG_CPSR] = AGENT_START_CPSR;
  running_ = true;
  if (Status started = core_.restart(); !started) return started;
  return Status::ok();
}

Status FlashAgentPlacement::borrow_buffer(std::uint32_t bytes) {
  bytes = (bytes + 3) & ~3u;
  if (bytes <= buffer_saved_) return Status::ok();
  if (!lent(area_, AGENT_BUFFER_ADDRESS, bytes)) {
    return command_error(format_text("the flash agent's buffer at 0x%08lX is outside the board's work area",
                                     static_cast<unsigned long>(AGENT_BUFFER_ADDRESS)));
  }
  if (area_.backup) {
    const std::uint32_t from = AGENT_BUFFER_ADDRESS + buffer_saved_;
    std::vector<std::uint32_t> words((bytes - buffer_saved_) / 4);
    if (!core_.read_words(from, words)) return command_error("cannot save the RAM the agent needs");
    saved_ram_.emplace_back(from, std::move(words));
  }
  buffer_saved_ = bytes;
  return Status::ok();
}

Status FlashAgentPlacement::put_back() {
  if (!running_) return Status::ok();
  running_ = false;
  for (const auto& [start, words] : saved_ram_) {
    if (!core_.write_words(start, words)) return command_error("cannot put back the RAM the agent borrowed");
  }
  core_.registers = saved_registers_;
  return Status::ok();
}

namespace {

class NorRun {
 public:
  NorRun(ArmCore& core, const Board& board, const FlashBank& bank)
      : core_(core), bank_(bank), agent_(core, board.work_area) {}

  Expected<OnchipResult> run(std::vector<FlashUnit> units, const std::vector<std::vector<bool>>& covered,
                             const OnchipOptions& options);

 private:
  Error link_or(std::string message) const {
    if (core_.tap().link_failed()) return adapter_error("ERROR: " + message + ": the link to the adapter was lost");
    return command_error("ERROR: " + message);
  }
  Status read_sector(std::uint32_t start, std::vector<std::uint8_t>& bytes);
  Status write_sector(const FlashUnit& unit, Output* out);
  // Stops the agent and puts back what it borrowed, as far as the link allows.
  Status stop_agent();

  ArmCore& core_;
  const FlashBank& bank_;
  FlashAgentPlacement agent_;
};

Status NorRun::read_sector(std::uint32_t start, std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint32_t> words(bytes.size() / 4);
  if (!core_.read_words(start, words)) {
    return link_or(format_text("reading flash at 0x%08lX failed", static_cast<unsigned long>(start)));
  }
  for (std::size_t i = 0; i < words.size(); ++i) {
    for (unsigned k = 0; k < 4; ++k) bytes[4 * i + k] = static_cast<std::uint8_t>(words[i] >> (8 * k));
  }
  return {};
}

Status NorRun::write_sector(const FlashUnit& unit, Output* out) {
  const std::uint32_t offs = unit.start - bank_.base;
  const std::size_t used = used_bytes(unit.bytes);
  std::uint32_t status = 0;
  bool answered = true;
  if (used == 0) {
    answered = core_.dcc_send(AGENT_CMD_ERASE) && core_.dcc_send(bank_.base) && core_.dcc_send(offs) &&
               core_.dcc_receive(status);
  } else {
    answered = agent_write_blocks(core_, bank_.base, offs, words_of(unit.bytes, used), status, nullptr, out) == 0;
  }
  if (!answered) return link_or("the flash agent does not answer");
  if (status != 0) {
    const char* meaning = agent_status_meaning(status);
    return command_error(format_text("ERROR: the flash agent reports status 0x%08lX (%s)",
                                     static_cast<unsigned long>(status),
                                     *meaning != '\0' ? meaning : "not a status the agent's table lists"));
  }
  return {};
}

Status NorRun::stop_agent() {
  if (!agent_.running()) return {};
  if (core_.tap().link_failed()) return {};
  if (!core_.halt()) return link_or("the core does not stop after the flash agent");
  if (!agent_.put_back()) return link_or("putting back the work area and registers the flash agent borrowed failed");
  return {};
}

Expected<OnchipResult> NorRun::run(std::vector<FlashUnit> units, const std::vector<std::vector<bool>>& covered,
                                   const OnchipOptions& options) {
  OnchipResult result;
  result.units = static_cast<unsigned>(units.size());
  Expected<bool> stopped = core_.learn_state();
  if (!stopped) return stopped.take_error();
  if (!*stopped && !core_.halt()) return link_or("the core does not stop for flash programming");
  // An earlier run cut off in the middle of a block transfer can leave the core
  // part way through a multi-word load, so that the first access runs off
  // instead of coming back: the core is then stopped afresh and tried again.
  std::uint32_t probe = 0;
  if (!core_.read_word(bank_.base, probe)) {
    if (core_.tap().link_failed()) return link_or("reading flash failed");
    core_.forget_state();
    if (!core_.halt()) return link_or("the core does not stop for flash programming");
    if (!core_.read_word(bank_.base, probe)) return link_or("reading flash failed");
  }

  // A sector the image covers in part is read back, and the bytes the image
  // leaves alone keep what it holds; a sector it covers whole is compared by
  // the agent's CRC of it, which costs a few words over JTAG instead of the sector.
  std::vector<bool> differs(units.size(), false);
  std::vector<bool> by_crc(units.size(), false);
  bool agent_needed = false;
  std::vector<std::uint8_t> old;
  for (std::size_t i = 0; i < units.size(); ++i) {
    FlashUnit& unit = units[i];
    by_crc[i] = std::all_of(covered[i].begin(), covered[i].end(), [](bool given) { return given; });
    if (!by_crc[i]) {
      old.assign(unit.bytes.size(), 0);
      if (Status read = read_sector(unit.start, old); !read) return read.take_error();
      for (std::size_t k = 0; k < old.size(); ++k) {
        if (!covered[i][k]) unit.bytes[k] = old[k];
      }
      differs[i] = unit.bytes != old;
      if (!differs[i]) continue;
    }
    agent_needed = true;
  }

  if (agent_needed) {
    Status body = [&]() -> Status {
      // The data buffer is saved only once a sector is to be written.
      if (Status started = agent_.start(0); !started) return link_or(started.error().message);
      std::uint64_t total = 0;
      for (std::size_t i = 0; i < units.size(); ++i) {
        if (by_crc[i]) {
          std::uint32_t crc = 0;
          if (!core_.dcc_send(AGENT_CMD_CRC) || !core_.dcc_send(bank_.base) ||
              !core_.dcc_send(units[i].start - bank_.base) ||
              !core_.dcc_send(static_cast<std::uint32_t>(units[i].bytes.size())) || !core_.dcc_receive(crc)) {
            return link_or(format_text("the flash agent does not answer the CRC of the sector at 0x%08lX",
                                       static_cast<unsigned long>(units[i].start)));
          }
          differs[i] = crc != crc32_of(units[i].bytes);
        }
        if (differs[i]) total += units[i].bytes.size();
      }
      std::uint32_t buffer_bytes = 0;
      for (std::size_t i = 0; i < units.size(); ++i) {
        if (!differs[i]) continue;
        buffer_bytes =
            std::max(buffer_bytes,
                     static_cast<std::uint32_t>(std::min<std::size_t>(used_bytes(units[i].bytes), AGENT_BUFFER_BYTES)));
      }
      if (buffer_bytes != 0) {
        if (!core_.halt()) return link_or("the core does not stop to lend the flash agent its buffer");
        if (Status lent = agent_.borrow_buffer(buffer_bytes); !lent) return link_or(lent.error().message);
        if (!core_.restart()) return link_or("the flash agent does not go on");
      }
      std::optional<Progress> progress;
      if (options.out != nullptr) progress.emplace(*options.out, "Programming flash", total);
      const auto differing = static_cast<unsigned>(std::count(differs.begin(), differs.end(), true));
      std::uint64_t done = 0;
      for (std::size_t i = 0; i < units.size(); ++i) {
        if (!differs[i]) continue;
        if (Status written = write_sector(units[i], options.out); !written) {
          Error error = written.take_error();
          error.message += format_text(
              "; stopped in the sector at 0x%08lX after %u of the %u that differ, so PROGRAM again goes on from "
              "there",
              static_cast<unsigned long>(units[i].start), result.written, differing);
          return error;
        }
        ++result.written;
        done += units[i].bytes.size();
        if (progress) progress->update(done);
      }
      return {};
    }();
    Status restored = stop_agent();
    if (!body) return body.take_error();
    if (!restored) return restored.take_error();
  }

  if (options.verify) {
    for (std::size_t i = 0; i < units.size(); ++i) {
      old.assign(units[i].bytes.size(), 0);
      if (Status read = read_sector(units[i].start, old); !read) return read.take_error();
      if (old == units[i].bytes) continue;
      if (result.mismatches++ == 0) result.first_mismatch = units[i].start;
    }
  }
  return result;
}

}  // namespace

Expected<OnchipResult> program_nor(ArmCore& core, const Board& board, const FlashBank& bank,
                                   std::vector<FlashUnit> units, const std::vector<std::vector<bool>>& covered,
                                   const OnchipOptions& options) {
  if (bank.driver != FlashDriver::CfiAgent || covered.size() != units.size()) {
    return command_error(format_text("ERROR: flash bank \"%s\" is programmed by the %s driver, not the NOR agent",
                                     bank.name.c_str(), flash_driver_name(bank.driver)));
  }
  NorRun run(core, board, bank);
  return run.run(std::move(units), covered, options);
}

}  // namespace quillox
