#include "commands/save.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/bits.h"
#include "base/stop_signals.h"
#include "base/text.h"
#include "commands/outcome.h"
#include "datafile/data_reader.h"
#include "operands/operands.h"
#include "output/progress.h"

namespace quillox {

namespace {

// A data file goes to memory in contiguous pieces of up to this many bytes;
// more than kFewWords whole words of one piece go in runs of block stores
// (ArmCore::write_words), fewer one store each.
constexpr std::size_t kChunkBytes = 16384;
constexpr std::size_t kFewWords = 4;
// A standard-input line is read in pieces of at most 254 characters.
constexpr int kLinePiece = 255;

bool starts_with_digit(std::string_view word) { return !word.empty() && word[0] >= '0' && word[0] <= '9'; }

bool is_stdin_word(std::string_view word) { return equal_ignoring_case(word, "STDIN"); }

// Where the next value goes: the named cached register, or memory at address.
struct Destination {
  std::uint32_t address = 0;
  std::string register_name;  // empty: memory
};

Status write_value(CommandContext& context, Destination& to, std::uint32_t value) {
  ArmCore& core = context.core();
  Status result;
  if (!to.register_name.empty()) {
    // A name that is no register fails with no message, as it always has.
    if (!core.registers.set(to.register_name, value)) result = command_error("");
  } else if (!core.write_word(to.address, value)) {
    result = memory_access_error(context, "Memory write", to.address);
  }
  to.address += 4;
  return result;
}

// Puts `count` bytes (at most 3) into the word at word_address from byte
// position `offset` on, keeping its other bytes: the core only stores whole words.
Status merge_into_word(CommandContext& context, std::uint32_t word_address, unsigned offset, const std::uint8_t* bytes,
                       std::size_t count) {
  ArmCore& core = context.core();
  std::uint32_t word = 0;
  if (!core.read_word(word_address, word)) return memory_access_error(context, "Memory read", word_address);
  for (std::size_t k = 0; k < count; ++k) {
    const unsigned shift = 8 * (offset + static_cast<unsigned>(k));
    word = (word & ~(0xFFu << shift)) | static_cast<std::uint32_t>(bytes[k]) << shift;
  }
  if (!core.write_word(word_address, word)) return memory_access_error(context, "Memory write", word_address);
  return {};
}

// Writes one piece of data-file bytes that belong at address, address + 1, ...
// Whole words go in runs of block stores (a few one by one); bytes that fill
// only part of a word (at either end) are merged into it.
Status write_chunk(CommandContext& context, std::uint32_t address, const std::uint8_t* bytes, std::size_t count) {
  ArmCore& core = context.core();
  std::size_t used = 0;
  if (const unsigned offset = address % 4; offset != 0) {
    const std::size_t lead = std::min<std::size_t>(4 - offset, count);
    if (Status merged = merge_into_word(context, address - offset, offset, bytes, lead); !merged) return merged;
    used = lead;
    address += static_cast<std::uint32_t>(lead);
  }
  const std::size_t whole_words = (count - used) / 4;
  if (whole_words > kFewWords) {
    std::vector<std::uint32_t> words(whole_words);
    for (std::size_t i = 0; i < whole_words; ++i) words[i] = little_endian_word(bytes + used + 4 * i);
    if (!core.write_words(address, words)) return memory_access_error(context, "Memory write", address);
    used += 4 * whole_words;
    address += static_cast<std::uint32_t>(4 * whole_words);
  } else {
    for (std::size_t i = 0; i < whole_words; ++i) {
      if (!core.write_word(address, little_endian_word(bytes + used))) {
        return memory_access_error(context, "Memory write", address);
      }
      used += 4;
      address += 4;
    }
  }
  if (used < count) return merge_into_word(context, address, 0, bytes + used, count - used);
  return {};
}

// Writes the whole data file to memory from `address` (a HEX file moves it to
// its records' addresses). On return `address` is the word after the last byte.
// Pieces the reader delivers back to back (a HEX file's records) are gathered
// into one before they are written, so that they share runs of block stores.
// A stop request ends it between two pieces, said with what was written.
Status write_data_file(CommandContext& context, DataReader& reader, const std::string& name, std::uint32_t& address,
                       Progress& progress, const StopSignalScope& stop) {
  std::vector<std::uint8_t> chunk(kChunkBytes);
  std::size_t held = 0;          // bytes gathered at the front of chunk
  std::uint32_t held_start = 0;  // their target address
  bool delivered = false;
  std::uint64_t done = 0;
  while (true) {
    if (stop.requested()) {
      // What was read is written first, so the message counts what memory holds.
      if (held != 0) {
        if (Status written = write_chunk(context, held_start, chunk.data(), held); !written) return written;
      }
      return command_error(
          format_text("SAVE stopped by %s after %llu bytes of %s (the last ending before 0x%08lX); "
                      "the rest of the file and any values after it not written",
                      stop.signal_name(), static_cast<unsigned long long>(done), name.c_str(),
                      static_cast<unsigned long>(address)));
    }
    std::uint32_t at = address;
    const std::size_t count = data_reader_read(reader, at, chunk.data() + held, chunk.size() - held);
    if (count == 0) break;
    delivered = true;
    if (held != 0 && at != held_start + held) {
      // A jump: what was gathered goes first, the new piece moves to the front.
      if (Status written = write_chunk(context, held_start, chunk.data(), held); !written) return written;
      std::copy_n(chunk.begin() + static_cast<std::ptrdiff_t>(held), count, chunk.begin());
      held = 0;
    }
    if (held == 0) held_start = at;
    held += count;
    if (held == chunk.size()) {
      if (Status written = write_chunk(context, held_start, chunk.data(), held); !written) return written;
      held = 0;
    }
    address = at + static_cast<std::uint32_t>(count);
    done += count;
    progress.update(done);
  }
  if (held != 0) {
    if (Status written = write_chunk(context, held_start, chunk.data(), held); !written) return written;
  }
  // Data that ended inside a word leaves the rest of that word as it was.
  if (delivered) address = (address + 3u) & ~3u;
  return {};
}

// How many bytes the data file delivers; the reader is back at the start after.
std::uint64_t data_bytes(DataReader& reader) {
  std::vector<std::uint8_t> chunk(kChunkBytes);
  std::uint64_t total = 0;
  std::uint32_t address = 0;
  while (const std::size_t count = data_reader_read(reader, address, chunk.data(), chunk.size())) total += count;
  int damaged_line = 0;
  data_reader_check(reader, damaged_line);  // rewinds
  return total;
}

Error stopped_between_values(const StopSignalScope& stop, unsigned long written) {
  return command_error(
      format_text("SAVE stopped by %s after %lu values; the rest not written", stop.signal_name(), written));
}

// Lines "addr value" or "reg value" from the standard input until its end.
Status write_input_lines(CommandContext& context, Destination& to, const StopSignalScope& stop) {
  std::vector<char> piece(kLinePiece + 1);
  TokenList words;
  unsigned long written = 0;
  while (std::fgets(piece.data(), kLinePiece, context.input) != nullptr) {
    if (stop.requested()) return stopped_between_values(stop, written);
    std::string_view line(piece.data());
    if (const std::size_t cut = line.find(';'); cut != std::string_view::npos) {
      line = line.substr(0, cut);
    } else if (const std::size_t end = line.find('\n'); end != std::string_view::npos) {
      line = line.substr(0, end);
    }
    if (tokenize_line(line, words) != 2) continue;
    if (starts_with_digit(words[0])) {
      to.address = parse_number(words[0]);
      to.register_name.clear();
    } else {
      to.register_name = words[0];
    }
    if (Status result = write_value(context, to, parse_number(words[1])); !result) return result;
    ++written;
  }
  return {};
}

Status save_values(CommandContext& context, CommandArgs args) {
  Output& out = context.out();
  ArmCore& core = context.core();
  assert(!args.empty());  // the dispatcher's table gives this command at least one word

  Destination to;
  const bool from_input = is_stdin_word(args[0]);
  if (starts_with_digit(args[0])) {
    if (convert_operand(out, core.registers, args[0], to.address) != 0) return command_error("");
  } else if (!from_input) {
    to.register_name = args[0];  // RegisterCache::set refuses what is no register
  }

  const bool has_file = args.size() >= 2 && names_a_file(args[1]);
  const CommandArgs values = from_input ? CommandArgs{} : args.subspan(has_file ? 2 : 1);
  for (const std::string& word : values) {
    std::uint32_t ignored = 0;
    if (convert_operand(out, core.registers, word, ignored) != 0) return command_error("");
  }
  // Values stored from an address must all have one: nothing wraps around to 0.
  if (!values.empty() && to.register_name.empty()) {
    if (Expected<std::uint32_t> last = last_address_of(to.address, std::uint64_t{values.size()} * 4); !last) {
      return last.take_error();
    }
  }

  std::unique_ptr<DataReader> reader;
  if (has_file) {
    Expected<std::unique_ptr<DataReader>> opened = open_data_file(args[1]);
    if (!opened) return opened.take_error();
    reader = std::move(*opened);
    int damaged_line = 0;
    const int checked = data_reader_check(*reader, damaged_line, to.address);
    if (checked == DATA_PAST_ADDRESS_SPACE && reader->format == DataFormat::Binary) {
      return command_error(format_text("%s from 0x%08lX runs past address 0xFFFFFFFF, nothing written", args[1].c_str(),
                                       static_cast<unsigned long>(to.address)));
    }
    if (checked == DATA_PAST_ADDRESS_SPACE) {
      if (reader->format == DataFormat::Elf) {
        return command_error(
            format_text("%s: ELF data runs past address 0xFFFFFFFF, nothing written", args[1].c_str()));
      }
      return command_error(
          format_text("%s(%d): HEX data runs past address 0xFFFFFFFF, nothing written", args[1].c_str(), damaged_line));
    }
    if (checked != 0) {
      return command_error(format_text("%s(%d): damaged HEX record (%s), nothing written", args[1].c_str(),
                                       damaged_line, reader->damage.c_str()));
    }
  }

  // A bad data file is refused before the core is asked anything. Registers
  // and memory are the stopped program's: a run that did not halt
  // the core itself reads its registers before it changes any (and never
  // writes to a running core). A bare address writes nothing and asks nothing.
  if (from_input || has_file || !values.empty()) {
    if (Status halted = require_halted(context, "SAVE"); !halted) return halted;
  }
  for (const std::string& word : values) {
    std::uint32_t ignored = 0;
    if (convert_operand(out, core.registers, word, ignored) != 0) return command_error("");
  }

  // Ctrl-C ends the writing between two chunks or values, never inside one.
  const StopSignalScope stop;
  if (reader) {
    // A data file always goes to memory, from address 0 unless one was given.
    // The size is found only for a progress line that can be shown.
    Progress progress(out, "SAVE", out.stderr_is_terminal() ? data_bytes(*reader) : 0, kProgressMinBytes);
    Status written = write_data_file(context, *reader, args[1], to.address, progress, stop);
    data_reader_close(std::move(reader));
    if (!written) return written;
  }

  if (from_input) return write_input_lines(context, to, stop);
  unsigned long written = 0;
  for (const std::string& word : values) {
    if (stop.requested()) return stopped_between_values(stop, written);
    std::uint32_t value = 0;
    parse_value(word, core.registers,
                value);  // known to convert; read now, as an earlier value may have set the register
    if (Status result = write_value(context, to, value); !result) return result;
    ++written;
  }
  return {};
}

}  // namespace

Status cmd_save(CommandContext& context, CommandArgs args) { return save_values(context, args); }

}  // namespace quillox
