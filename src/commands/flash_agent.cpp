#include "commands/flash_agent.h"

#include <algorithm>
#include <cassert>
#include <string>
#include <vector>

#include "base/bits.h"
#include "datafile/data_reader.h"
#include "datafile/file_location.h"
#include "operands/operands.h"
#include "output/progress.h"

namespace quillox {

namespace {

// The words of one exchange, command word first, all known before any is sent
// so that a bad operand never leaves the agent in the middle of an exchange.
// The progress line counts the bytes of the words sent (for a file only).
int send_all(ArmCore& core, const std::vector<std::uint32_t>& words, Progress* progress = nullptr) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (progress != nullptr) progress->update(std::uint64_t{i} * 4);
    if (core.dcc_send(words[i]) != 0) return -1;
  }
  return 0;
}

}  // namespace

// The comms control register's W bit: the core wrote a word the host has not read.
constexpr std::uint32_t kCommsCoreWordPending = 0x2;

int agent_write_blocks(ArmCore& core, std::uint32_t base, std::uint32_t offs, std::span<const std::uint32_t> words,
                       std::uint32_t& status, Progress* progress) {
  constexpr std::size_t kBlockWords = AGENT_BUFFER_BYTES / 4;
  const auto whole = static_cast<std::uint32_t>(4 * words.size());
  status = 0;
  for (std::size_t done = 0; done < words.size() && status == 0;) {
    const std::span<const std::uint32_t> block = words.subspan(done, std::min(kBlockWords, words.size() - done));
    if (progress != nullptr) progress->update(std::uint64_t{done} * 4);
    if (core.halt() != 0 || core.write_words(AGENT_BUFFER_ADDRESS, block) != 0) return -1;
    core.restart();
    // No reply can be due before the exchange is sent: a word the agent wrote
    // is one an earlier host gave up on before it came, and is dropped, so that
    // this block is not answered with another exchange's status.
    if ((core.ice_access(ICE_COMMS_CONTROL, 0) & kCommsCoreWordPending) != 0) core.ice_access(ICE_COMMS_DATA, 0);
    const auto at = static_cast<std::uint32_t>(offs + 4 * done);
    const auto length = static_cast<std::uint32_t>(4 * block.size());
    if (send_all(core, {AGENT_CMD_WRITE_BUFFER, base, at, length, done == 0 ? whole : 0}) != 0 ||
        core.dcc_receive(status) != 0) {
      return -1;
    }
    done += block.size();
  }
  return 0;
}

int cmd_flash(CommandContext& context, CommandArgs args) {
  Output& out = context.out();
  ArmCore& core = context.core();
  assert(!args.empty());  // the dispatcher's table gives this command at least one word
  std::uint32_t base = 0;
  if (convert_operand(out, core.registers, args[0], base) != 0) return -1;

  if (args.size() == 1) {
    std::uint32_t identifier = 0;
    if (send_all(core, {AGENT_CMD_IDENTIFY, base}) != 0 || core.dcc_receive(identifier) != 0) return -1;
    if (out.verbose()) out.message("Flash identifier 0x%08lX\n", static_cast<unsigned long>(identifier));
    return 0;
  }

  std::uint32_t offs = 0;
  if (convert_operand(out, core.registers, args[1], offs) != 0) return -1;

  std::vector<std::uint32_t> words;
  bool from_file = false;
  if (args.size() == 2) {
    words = {AGENT_CMD_ERASE, base, offs};
  } else if (names_a_file(args[2])) {
    // HEX and ELF data is placed from base + offs on; a binary file is that data.
    if (std::uint64_t{base} + offs > 0xFFFFFFFFu) {
      out.message("Flash address 0x%08lX + 0x%08lX runs past 0xFFFFFFFF\n", static_cast<unsigned long>(base),
                  static_cast<unsigned long>(offs));
      return -1;
    }
    Expected<std::vector<std::uint8_t>> placed = load_placed_image(args[2], base + offs, LOAD_FILE_LIMIT, 0xFF);
    if (!placed) {
      out.message("%s\n", placed.error().message.c_str());
      return -1;
    }
    const bool from_addresses = !placed->empty();
    std::vector<std::uint8_t> contents = std::move(*placed);
    const int loaded = from_addresses ? static_cast<int>(contents.size()) : load_file(args[2], contents);
    // Erased flash reads 0xFF: placed data is padded with it to whole words.
    while (from_addresses && contents.size() % 4 != 0) contents.push_back(0xFF);
    if (loaded == LOAD_FILE_TOO_LARGE) {
      out.message("File %s is larger than %lu bytes; refused\n", args[2].c_str(),
                  static_cast<unsigned long>(LOAD_FILE_LIMIT));
      return -1;
    }
    if (loaded <= 0) {
      out.message("Failed to read %s\n", args[2].c_str());
      return -1;
    }
    // The agent counts bytes but takes whole words: a length that is not a
    // multiple of 4 would promise bytes that never follow.
    if (contents.size() % 4 != 0) {
      out.message("File %s is %lu bytes long, not a whole number of 32-bit words\n", args[2].c_str(),
                  static_cast<unsigned long>(contents.size()));
      return -1;
    }
    if (Expected<std::uint32_t> last = last_address_of(base + offs, contents.size()); !last) {
      out.message("%s\n", last.error().message.c_str());
      return -1;
    }
    from_file = true;
    words = {AGENT_CMD_ERASE_WRITE, base, offs, static_cast<std::uint32_t>(contents.size())};
    for (std::size_t i = 0; i < contents.size(); i += 4) {
      words.push_back(little_endian_word(contents.data() + i));
    }
  } else {
    const CommandArgs values = args.subspan(2);
    if (std::uint64_t{base} + offs + 4 * values.size() - 1 > 0xFFFFFFFFu) {
      out.message("Range 0x%08llX-0x%llX runs past address 0xFFFFFFFF\n",
                  static_cast<unsigned long long>(std::uint64_t{base} + offs),
                  static_cast<unsigned long long>(std::uint64_t{base} + offs + 4 * values.size() - 1));
      return -1;
    }
    words = {AGENT_CMD_ERASE_WRITE, base, offs, static_cast<std::uint32_t>(4 * values.size())};
    for (const std::string& word : values) {
      std::uint32_t value = 0;
      if (convert_operand(out, core.registers, word, value) != 0) return -1;
      words.push_back(value);
    }
  }

  std::uint32_t status = 0;
  Progress progress(out, "FLASH", from_file ? std::uint64_t{words.size()} * 4 : 0);
  // A core in debug state runs no agent: the word protocol then fails as it
  // always did, without the core being started.
  if (from_file && !status_shows_stopped(core.ice_access(ICE_DEBUG_STATUS, 0))) {
    if (core.tap().link_failed()) return -1;
    const std::span<const std::uint32_t> data = std::span<const std::uint32_t>(words).subspan(4);
    if (agent_write_blocks(core, base, offs, data, status, &progress) != 0) return -1;
  } else if (send_all(core, words, &progress) != 0 || core.dcc_receive(status) != 0) {
    return -1;
  }
  if (status != 0) context.check_failed = 1;
  return 0;
}

}  // namespace quillox
