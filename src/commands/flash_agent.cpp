#include "commands/flash_agent.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <chrono>
#include <string>
#include <vector>

#include "base/bits.h"
#include "base/stop_signals.h"
#include "commands/outcome.h"
#include "datafile/data_reader.h"
#include "datafile/file_location.h"
#include "operands/operands.h"
#include "output/progress.h"
#include "port/sleep.h"

namespace quillox {

namespace {

struct AgentStatus {
  std::uint32_t word;
  const char* meaning;
};

// The agent's status words (agent/protocol.h, agent/README.md).
constexpr std::array<AgentStatus, 12> kAgentStatuses{{
    {0x0, "done"},
    {0x1, "base + offs is not inside the flash"},
    {0x2, "erase-and-write from an odd address"},
    {0x3, "length zero or not a multiple of 4"},
    {0x4, "the data is longer than the rest of the sector"},
    {0x5, "erase time-out"},
    {0x6, "program time-out"},
    {0x7, "the sector does not read 0xFFFF throughout after the erase"},
    {0x8, "verify mismatch: the flash does not read back the data sent"},
    {0x9, "unknown command word"},
    {0xA, "no flash answers the CFI query, or its erase regions do not add up to its size"},
    {0xB, "the streamed words do not match the host's checksum; nothing written"},
}};

// One exchange: the words, command word first, all known before any is sent so
// that a bad operand never leaves the agent in the middle of an exchange, then
// the reply. A stop request does not cut it: the agent would be left waiting
// for the rest and take the next command word as data. The progress line
// counts the bytes of the words sent (for a file only).
Expected<std::uint32_t> exchange(CommandContext& context, const std::vector<std::uint32_t>& words,
                                 Progress* progress = nullptr) {
  ArmCore& core = context.core();
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (progress != nullptr) progress->update(std::uint64_t{i} * 4);
    if (!core.dcc_send(words[i])) {
      if (context.tap().link_failed()) return adapter_error("");
      return command_error(format_text(
          "ERROR: The flash agent did not take word %lu of %lu (0x%08lX) within the comms channel time-out%s",
          static_cast<unsigned long>(i + 1), static_cast<unsigned long>(words.size()),
          static_cast<unsigned long>(words[i]), i == 0 ? ": is it running?" : "; the exchange is left unfinished"));
    }
  }
  std::uint32_t reply = 0;
  if (!core.dcc_receive(reply)) {
    if (context.tap().link_failed()) return adapter_error("");
    return command_error("ERROR: No reply from the flash agent within the comms channel time-out");
  }
  return reply;
}

std::string status_text(std::uint32_t status) {
  const char* meaning = agent_status_meaning(status);
  return format_text("0x%08lX (%s)", static_cast<unsigned long>(status),
                     *meaning != '\0' ? meaning : "not a status the agent's table lists");
}

Status flash_exchange(CommandContext& context, CommandArgs args) {
  Output& out = context.out();
  ArmCore& core = context.core();
  assert(!args.empty());  // the dispatcher's table gives this command at least one word
  std::uint32_t base = 0;
  if (convert_operand(out, core.registers, args[0], base) != 0) return command_error("");

  // The stop request is looked at once the exchange is over.
  const StopSignalScope stop;
  if (args.size() == 1) {
    Expected<std::uint32_t> identifier = exchange(context, {AGENT_CMD_IDENTIFY, base});
    if (!identifier) return identifier.status();
    if (out.verbose()) out.message("Flash identifier 0x%08lX\n", static_cast<unsigned long>(*identifier));
    if (stop.requested())
      return command_error(format_text("FLASH stopped by %s after the identify exchange", stop.signal_name()));
    return {};
  }

  std::uint32_t offs = 0;
  if (convert_operand(out, core.registers, args[1], offs) != 0) return command_error("");

  std::vector<std::uint32_t> words;
  bool from_file = false;
  if (args.size() == 2) {
    words = {AGENT_CMD_ERASE, base, offs};
  } else if (names_a_file(args[2])) {
    // HEX and ELF data is placed from base + offs on; a binary file is that data.
    if (std::uint64_t{base} + offs > 0xFFFFFFFFu) {
      return command_error(format_text("Flash address 0x%08lX + 0x%08lX runs past 0xFFFFFFFF",
                                       static_cast<unsigned long>(base), static_cast<unsigned long>(offs)));
    }
    Expected<std::vector<std::uint8_t>> placed = load_placed_image(args[2], base + offs, LOAD_FILE_LIMIT, 0xFF);
    if (!placed) return placed.take_error();
    const bool from_addresses = !placed->empty();
    std::vector<std::uint8_t> contents = std::move(*placed);
    const int loaded = from_addresses ? static_cast<int>(contents.size()) : load_file(args[2], contents);
    // Erased flash reads 0xFF: placed data is padded with it to whole words.
    while (from_addresses && contents.size() % 4 != 0) contents.push_back(0xFF);
    if (loaded == LOAD_FILE_TOO_LARGE) {
      return command_error(format_text("File %s is larger than %lu bytes; refused", args[2].c_str(),
                                       static_cast<unsigned long>(LOAD_FILE_LIMIT)));
    }
    if (loaded <= 0) return command_error(format_text("Failed to read %s", args[2].c_str()));
    // The agent counts bytes but takes whole words: a length that is not a
    // multiple of 4 would promise bytes that never follow.
    if (contents.size() % 4 != 0) {
      return command_error(format_text("File %s is %lu bytes long, not a whole number of 32-bit words", args[2].c_str(),
                                       static_cast<unsigned long>(contents.size())));
    }
    if (Expected<std::uint32_t> last = last_address_of(base + offs, contents.size()); !last) {
      return last.take_error();
    }
    from_file = true;
    words = {AGENT_CMD_ERASE_WRITE, base, offs, static_cast<std::uint32_t>(contents.size())};
    for (std::size_t i = 0; i < contents.size(); i += 4) {
      words.push_back(little_endian_word(contents.data() + i));
    }
  } else {
    const CommandArgs values = args.subspan(2);
    if (std::uint64_t{base} + offs + 4 * values.size() - 1 > 0xFFFFFFFFu) {
      return command_error(
          format_text("Range 0x%08llX-0x%llX runs past address 0xFFFFFFFF",
                      static_cast<unsigned long long>(std::uint64_t{base} + offs),
                      static_cast<unsigned long long>(std::uint64_t{base} + offs + 4 * values.size() - 1)));
    }
    words = {AGENT_CMD_ERASE_WRITE, base, offs, static_cast<std::uint32_t>(4 * values.size())};
    for (const std::string& word : values) {
      std::uint32_t value = 0;
      if (convert_operand(out, core.registers, word, value) != 0) return command_error("");
      words.push_back(value);
    }
  }

  Progress progress(out, "FLASH", from_file ? std::uint64_t{words.size()} * 4 : 0);
  Expected<std::uint32_t> status = std::uint32_t{0};
  // A core in debug state runs no agent: the word protocol then fails as it
  // always did, without the core being started. A file goes to a running
  // agent as a stream.
  if (from_file && !status_shows_stopped(core.ice_access(ICE_DEBUG_STATUS, 0))) {
    if (context.tap().link_failed()) return adapter_error("");
    const std::span<const std::uint32_t> data = std::span<const std::uint32_t>(words).subspan(4);
    std::uint32_t block_status = 0;
    if (agent_write_blocks(core, base, offs, data, block_status, &progress, &out) != 0) {
      if (context.tap().link_failed()) return adapter_error("");
      return command_error(
          "ERROR: The flash agent did not answer a block exchange within the comms channel time-out, or the core "
          "did not stop to take the block: is it running?");
    }
    status = block_status;
  } else {
    status = exchange(context, words, &progress);
  }
  if (!status) return status.status();
  const char* what = args.size() == 2 ? "erase" : "erase and write";
  if (stop.requested()) {
    // The exchange was finished so that the agent waits for a command word again.
    if (*status != 0) context.check_failed = 1;
    return command_error(
        format_text("FLASH stopped by %s: the %s exchange in progress was finished, so the agent is "
                    "ready for the next; agent status %s",
                    stop.signal_name(), what, status_text(*status).c_str()));
  }
  if (*status != 0) {
    return check_failed_error(format_text("FLASH %s at 0x%08lX + 0x%08lX refused or failed: agent status %s", what,
                                          static_cast<unsigned long>(base), static_cast<unsigned long>(offs),
                                          status_text(*status).c_str()));
  }
  return {};
}

}  // namespace

namespace {

// The agent's running checksum of a stream (agent/protocol.h).
std::uint32_t stream_checksum(std::span<const std::uint32_t> words) {
  std::uint32_t sum = 0;
  for (const std::uint32_t word : words) sum = ((sum << 5) | (sum >> 27)) + word;
  return sum;
}

// No reply can be due before an exchange is sent: a word the agent wrote is one
// an earlier host gave up on before it came, and is dropped, so that this
// exchange is not answered with another one's reply.
void drop_stale_reply(ArmCore& core) {
  if ((core.ice_access(ICE_COMMS_CONTROL, 0) & ICE_COMMS_CORE_WORD_WAITING) != 0) core.ice_access(ICE_COMMS_DATA, 0);
}

// One block of the block protocol: the agent stopped, the block stored into its
// buffer, the agent let go on where it was, then one exchange.
bool write_through_buffer(ArmCore& core, std::uint32_t base, std::uint32_t at, std::span<const std::uint32_t> block,
                          std::uint32_t whole, std::uint32_t& status) {
  if (!core.halt() || !core.write_words(AGENT_BUFFER_ADDRESS, block)) return false;
  if (!core.restart()) return false;
  drop_stale_reply(core);
  for (const std::uint32_t word :
       {AGENT_CMD_WRITE_BUFFER, base, at, static_cast<std::uint32_t>(4 * block.size()), whole}) {
    if (!core.dcc_send(word)) return false;
  }
  return static_cast<bool>(core.dcc_receive(status));
}

enum class StreamEnd {
  Answered,     // the checksums agree and `status` is the agent's
  WordsLost,    // the agent took every word and is still waiting for more
  BadChecksum,  // the agent's checksum is not the host's: it wrote nothing
  NoAnswer,     // the agent did not take a word or did not reply in time (or the link is lost)
};

// Waits for the checksum reply after a stream, as long as a reply is waited for.
// An agent that has taken every word answers within a few instructions, long
// before the host can read the control register twice (two reads are four
// 38-bit scans): both reads showing no word from the host left and no reply
// mean that words were lost on the way and the agent still waits for them.
StreamEnd wait_for_checksum(ArmCore& core, std::uint32_t& checksum) {
  int empty_reads = 0;
  for (int read = 0; read < DCC_POLL_READS; ++read) {
    const std::uint32_t control = core.ice_access(ICE_COMMS_CONTROL, 0);
    if (core.tap().link_failed()) return StreamEnd::NoAnswer;
    if ((control & ICE_COMMS_CORE_WORD_WAITING) != 0) {
      checksum = core.ice_access(ICE_COMMS_DATA, 0);
      return core.tap().link_failed() ? StreamEnd::NoAnswer : StreamEnd::Answered;
    }
    empty_reads = (control & ICE_COMMS_HOST_WORD_PENDING) != 0 ? 0 : empty_reads + 1;
    if (empty_reads == 2) return StreamEnd::WordsLost;
  }
  return StreamEnd::NoAnswer;
}

// Waits for the agent's status after a block. The status comes only after the
// agent erased, programmed and verified the block: tens of milliseconds of core
// time, more with a sector erase. Each read of the control register is TCK
// cycles and a round trip, so after a first series of reads in one round trip
// (a short block answers within it) the host reads once a millisecond, which
// costs the link almost nothing while the agent works. Bounded like
// dcc_receive by DCC_POLL_READS reads, and by kStatusWait of wall time.
bool receive_status(ArmCore& core, std::uint32_t& status) {
  constexpr int kFirstReads = 8;
  constexpr auto kStatusWait = std::chrono::seconds(10);
  const auto deadline = std::chrono::steady_clock::now() + kStatusWait;
  int reads_now = kFirstReads;
  for (int read = 0; read < DCC_POLL_READS; read += reads_now, reads_now = 1) {
    std::array<CaptureTicket, kFirstReads> tickets{};
    for (int k = 0; k < reads_now; ++k)
      tickets[static_cast<std::size_t>(k)] = core.ice_read_deferred(ICE_COMMS_CONTROL);
    bool replied = false;
    for (int k = 0; k < reads_now; ++k) {
      std::uint32_t control = 0;
      // Every ticket is taken; a lost link is seen just below.
      static_cast<void>(core.take_ice_word(tickets[static_cast<std::size_t>(k)], control));
      replied = replied || (control & ICE_COMMS_CORE_WORD_WAITING) != 0;
    }
    if (core.tap().link_failed()) return false;
    if (replied) {
      status = core.ice_access(ICE_COMMS_DATA, 0);
      return !core.tap().link_failed();
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    platform_sleep_ms(1);
  }
  return false;
}

// One block of the stream protocol: the command word once the agent has taken
// the one before (it is waiting for a command then), the rest of the header and
// the data written to the comms data register back to back, one scan each and
// no look at the control register between them; then the agent's checksum and
// its status.
StreamEnd write_through_stream(ArmCore& core, std::uint32_t base, std::uint32_t at,
                               std::span<const std::uint32_t> block, std::uint32_t whole, std::uint32_t& checksum,
                               std::uint32_t& status) {
  drop_stale_reply(core);
  if (!core.dcc_send(AGENT_CMD_WRITE_STREAM)) return StreamEnd::NoAnswer;
  const std::uint32_t expected = stream_checksum(block);
  for (const std::uint32_t word : {base, at, static_cast<std::uint32_t>(4 * block.size()), whole, expected}) {
    core.ice_access(ICE_COMMS_DATA | ICE_WRITE, word);
  }
  for (const std::uint32_t word : block) core.ice_access(ICE_COMMS_DATA | ICE_WRITE, word);
  if (const StreamEnd end = wait_for_checksum(core, checksum); end != StreamEnd::Answered) return end;
  if (checksum != expected) return StreamEnd::BadChecksum;
  return receive_status(core, status) ? StreamEnd::Answered : StreamEnd::NoAnswer;
}

// After a stream that went wrong the agent may be waiting for words that never
// come: it is stopped and, if it is the agent (stopped inside its image),
// started again at its entry, which drops the exchange. false when the core
// does not stop or runs something else.
bool restart_agent_at_entry(ArmCore& core) {
  if (!core.halt()) return false;
  if (core.registers.regs[REG_PC] - AGENT_IMAGE_ADDRESS >= AGENT_IMAGE_MAX) return false;
  core.registers.regs[REG_PC] = AGENT_IMAGE_ADDRESS;
  core.registers.regs[REG_CPSR] = AGENT_START_CPSR;
  return true;
}

}  // namespace

int agent_write_blocks(ArmCore& core, std::uint32_t base, std::uint32_t offs, std::span<const std::uint32_t> words,
                       std::uint32_t& status, Progress* progress, Output* out) {
  constexpr std::size_t kBlockWords = AGENT_BUFFER_BYTES / 4;
  const auto whole = static_cast<std::uint32_t>(4 * words.size());
  status = 0;
  for (std::size_t done = 0; done < words.size() && status == 0;) {
    const std::span<const std::uint32_t> block = words.subspan(done, std::min(kBlockWords, words.size() - done));
    if (progress != nullptr) progress->update(std::uint64_t{done} * 4);
    const auto at = static_cast<std::uint32_t>(offs + 4 * done);
    const std::uint32_t block_whole = done == 0 ? whole : 0u;
    std::uint32_t checksum = 0;
    const StreamEnd end = write_through_stream(core, base, at, block, block_whole, checksum, status);
    if (end == StreamEnd::NoAnswer) return -1;
    if (end != StreamEnd::Answered) {
      // The core did not keep up with the link (or a word was garbled on the
      // way): nothing of this block was written, so it goes again, once,
      // through the agent's buffer.
      if (out != nullptr && out->verbose()) {
        if (end == StreamEnd::WordsLost) {
          out->message(
              "Flash agent: words of the %lu streamed to 0x%08lX + 0x%08lX were lost; the block goes again "
              "through the agent's RAM buffer\n",
              static_cast<unsigned long>(block.size()), static_cast<unsigned long>(base),
              static_cast<unsigned long>(at));
        } else {
          out->message(
              "Flash agent: checksum 0x%08lX of the %lu words streamed to 0x%08lX + 0x%08lX, not 0x%08lX; "
              "the block goes again through the agent's RAM buffer\n",
              static_cast<unsigned long>(checksum), static_cast<unsigned long>(block.size()),
              static_cast<unsigned long>(base), static_cast<unsigned long>(at),
              static_cast<unsigned long>(stream_checksum(block)));
        }
      }
      if (!restart_agent_at_entry(core) || !write_through_buffer(core, base, at, block, block_whole, status)) {
        return -1;
      }
    }
    done += block.size();
  }
  return 0;
}

const char* agent_status_meaning(std::uint32_t status) {
  for (const AgentStatus& entry : kAgentStatuses) {
    if (entry.word == status) return entry.meaning;
  }
  return "";
}

Status cmd_flash(CommandContext& context, CommandArgs args) { return flash_exchange(context, args); }

}  // namespace quillox
