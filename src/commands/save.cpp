#include "commands/save.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/bits.h"
#include "base/text.h"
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

int write_value(ArmCore& core, Destination& to, std::uint32_t value) {
  const int result =
      to.register_name.empty() ? core.write_word(to.address, value) : core.registers.set(to.register_name, value);
  to.address += 4;
  return result;
}

// Puts `count` bytes (at most 3) into the word at word_address from byte
// position `offset` on, keeping its other bytes: the core only stores whole words.
int merge_into_word(ArmCore& core, std::uint32_t word_address, unsigned offset, const std::uint8_t* bytes,
                    std::size_t count) {
  std::uint32_t word = 0;
  if (core.read_word(word_address, word) != 0) return -1;
  for (std::size_t k = 0; k < count; ++k) {
    const unsigned shift = 8 * (offset + static_cast<unsigned>(k));
    word = (word & ~(0xFFu << shift)) | static_cast<std::uint32_t>(bytes[k]) << shift;
  }
  return core.write_word(word_address, word);
}

// Writes one piece of data-file bytes that belong at address, address + 1, ...
// Whole words go in runs of block stores (a few one by one); bytes that fill
// only part of a word (at either end) are merged into it.
int write_chunk(ArmCore& core, std::uint32_t address, const std::uint8_t* bytes, std::size_t count) {
  std::size_t used = 0;
  if (const unsigned offset = address % 4; offset != 0) {
    const std::size_t lead = std::min<std::size_t>(4 - offset, count);
    if (merge_into_word(core, address - offset, offset, bytes, lead) != 0) return -1;
    used = lead;
    address += static_cast<std::uint32_t>(lead);
  }
  const std::size_t whole_words = (count - used) / 4;
  if (whole_words > kFewWords) {
    std::vector<std::uint32_t> words(whole_words);
    for (std::size_t i = 0; i < whole_words; ++i) words[i] = little_endian_word(bytes + used + 4 * i);
    if (core.write_words(address, words) != 0) return -1;
    used += 4 * whole_words;
    address += static_cast<std::uint32_t>(4 * whole_words);
  } else {
    for (std::size_t i = 0; i < whole_words; ++i) {
      if (core.write_word(address, little_endian_word(bytes + used)) != 0) return -1;
      used += 4;
      address += 4;
    }
  }
  if (used < count) return merge_into_word(core, address, 0, bytes + used, count - used);
  return 0;
}

// Writes the whole data file to memory from `address` (a HEX file moves it to
// its records' addresses). On return `address` is the word after the last byte.
// Pieces the reader delivers back to back (a HEX file's records) are gathered
// into one before they are written, so that they share runs of block stores.
int write_data_file(ArmCore& core, DataReader& reader, std::uint32_t& address, Progress& progress) {
  std::vector<std::uint8_t> chunk(kChunkBytes);
  std::size_t held = 0;          // bytes gathered at the front of chunk
  std::uint32_t held_start = 0;  // their target address
  bool delivered = false;
  std::uint64_t done = 0;
  while (true) {
    std::uint32_t at = address;
    const std::size_t count = data_reader_read(reader, at, chunk.data() + held, chunk.size() - held);
    if (count == 0) break;
    delivered = true;
    if (held != 0 && at != held_start + held) {
      // A jump: what was gathered goes first, the new piece moves to the front.
      if (write_chunk(core, held_start, chunk.data(), held) != 0) return -1;
      std::copy_n(chunk.begin() + static_cast<std::ptrdiff_t>(held), count, chunk.begin());
      held = 0;
    }
    if (held == 0) held_start = at;
    held += count;
    if (held == chunk.size()) {
      if (write_chunk(core, held_start, chunk.data(), held) != 0) return -1;
      held = 0;
    }
    address = at + static_cast<std::uint32_t>(count);
    done += count;
    progress.update(done);
  }
  if (held != 0 && write_chunk(core, held_start, chunk.data(), held) != 0) return -1;
  // Data that ended inside a word leaves the rest of that word as it was.
  if (delivered) address = (address + 3u) & ~3u;
  return 0;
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

// Lines "addr value" or "reg value" from the standard input until its end.
int write_input_lines(ArmCore& core, std::FILE* input, Destination& to) {
  std::vector<char> piece(kLinePiece + 1);
  TokenList words;
  int result = 0;
  while (result == 0 && std::fgets(piece.data(), kLinePiece, input) != nullptr) {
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
    result = write_value(core, to, parse_number(words[1]));
  }
  return result;
}

}  // namespace

int cmd_save(CommandContext& context, CommandArgs args) {
  Output& out = context.out();
  ArmCore& core = context.core();
  assert(!args.empty());  // the dispatcher's table gives this command at least one word

  Destination to;
  const bool from_input = is_stdin_word(args[0]);
  if (starts_with_digit(args[0])) {
    if (convert_operand(out, core.registers, args[0], to.address) != 0) return -1;
  } else if (!from_input) {
    to.register_name = args[0];  // RegisterCache::set refuses what is no register
  }

  const bool has_file = args.size() >= 2 && names_a_file(args[1]);
  const CommandArgs values = from_input ? CommandArgs{} : args.subspan(has_file ? 2 : 1);
  for (const std::string& word : values) {
    std::uint32_t ignored = 0;
    if (convert_operand(out, core.registers, word, ignored) != 0) return -1;
  }
  // Values stored from an address must all have one: nothing wraps around to 0.
  if (!values.empty() && to.register_name.empty()) {
    if (Expected<std::uint32_t> last = last_address_of(to.address, std::uint64_t{values.size()} * 4); !last) {
      out.message("%s\n", last.error().message.c_str());
      return -1;
    }
  }

  std::unique_ptr<DataReader> reader;
  if (has_file) {
    Expected<std::unique_ptr<DataReader>> opened = open_data_file(args[1]);
    if (!opened) {
      out.message("%s\n", opened.error().message.c_str());
      return -1;
    }
    reader = std::move(*opened);
    int damaged_line = 0;
    const int checked = data_reader_check(*reader, damaged_line, to.address);
    if (checked == DATA_PAST_ADDRESS_SPACE && reader->format == DataFormat::Binary) {
      out.message("%s from 0x%08lX runs past address 0xFFFFFFFF, nothing written\n", args[1].c_str(),
                  static_cast<unsigned long>(to.address));
      return -1;
    }
    if (checked == DATA_PAST_ADDRESS_SPACE) {
      if (reader->format == DataFormat::Elf) {
        out.message("%s: ELF data runs past address 0xFFFFFFFF, nothing written\n", args[1].c_str());
      } else {
        out.message("%s(%d): HEX data runs past address 0xFFFFFFFF, nothing written\n", args[1].c_str(), damaged_line);
      }
      return -1;
    }
    if (checked != 0) {
      out.message("%s(%d): damaged HEX record (%s), nothing written\n", args[1].c_str(), damaged_line,
                  reader->damage.c_str());
      return -1;
    }
  }

  int result = 0;
  if (reader) {
    // A data file always goes to memory, from address 0 unless one was given.
    // The size is found only for a progress line that can be shown.
    Progress progress(out, "SAVE", out.stderr_is_terminal() ? data_bytes(*reader) : 0, kProgressMinBytes);
    result = write_data_file(core, *reader, to.address, progress);
    data_reader_close(std::move(reader));
  }
  if (result != 0) return result;

  if (from_input) return write_input_lines(core, context.input, to);
  for (const std::string& word : values) {
    std::uint32_t value = 0;
    parse_value(word, core.registers,
                value);  // known to convert; read now, as an earlier value may have set the register
    result = write_value(core, to, value);
    if (result != 0) break;
  }
  return result;
}

}  // namespace quillox
