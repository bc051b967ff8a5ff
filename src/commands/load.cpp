#include "commands/load.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bits.h"
#include "base/files.h"
#include "base/stop_signals.h"
#include "base/text.h"
#include "commands/outcome.h"
#include "datafile/file_location.h"
#include "operands/operands.h"
#include "output/progress.h"

namespace quillox {

namespace {

constexpr std::size_t kNameLimit = 255;  // room for a located compare-file path, terminator included
// Up to this many words are read one access each; more go in runs of block
// loads (ArmCore::read_words) of up to kChunkWords words at a time.
constexpr std::uint32_t kFewWords = 8;
constexpr std::uint32_t kChunkWords = 4096;

bool is_stdout_word(std::string_view word) { return equal_ignoring_case(word, "STDOUT"); }

bool starts_with_digit(std::string_view word) { return !word.empty() && word[0] >= '0' && word[0] <= '9'; }

// Opens the compare file the way data files are found: without a leading "./",
// then along the search path.
FilePointer open_compare_file(Output& out, const std::string& word) {
  std::string name = word.starts_with("./") ? word.substr(2) : word;
  if (locate_file(name, kNameLimit) != 0) {
    out.message("Can't find %s\n", word.c_str());
    return nullptr;
  }
  // A pipe would block the open, a device may never end: files only.
  if (names_special_file(name)) {
    out.message("%s is not a regular file; only files are read as data\n", word.c_str());
    return nullptr;
  }
  // A directory exists for the search but holds no words to compare with.
  FilePointer file = open_unless_directory(name, "rb");
  if (!file) out.message("Failed to open %s\n", name.c_str());
  return file;
}

// The next whole word of the compare file, least significant byte first;
// false when fewer than four bytes are left.
bool next_file_word(std::FILE* file, std::uint32_t& word) {
  std::array<std::uint8_t, 4> bytes{};
  if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) return false;
  word = little_endian_word(bytes.data());
  return true;
}

}  // namespace

namespace {

Status load_words(CommandContext& context, CommandArgs args) {
  Output& out = context.out();
  ArmCore& core = context.core();
  assert(!args.empty());  // the dispatcher's table gives this command at least one word
  // Registers and memory are the stopped program's: a run that did not halt
  // the core itself reads them first (and never reads a running core's). A
  // LOAD that reads no register operand checks all its words and files first,
  // so a mistyped one is refused before the core is asked anything.
  const bool reads_registers = std::any_of(args.begin(), args.end(), names_register);
  if (reads_registers) {
    if (Status halted = require_halted(context, "LOAD"); !halted) return halted;
  }

  // Source: an address, or a cached register read for every word. A name that
  // is no register fails before anything else happens.
  const std::string& source = args[0];
  const bool from_register = !starts_with_digit(source);
  std::uint32_t address = 0;
  std::uint32_t register_value = 0;
  if (from_register) {
    // A name that is no register fails with no message, as it always has.
    Expected<std::uint32_t> cached = core.registers.get(source);
    if (!cached) return command_error("");
    register_value = *cached;
  } else if (convert_operand(out, core.registers, source, address) != 0) {
    return command_error("");
  }

  std::uint32_t words_to_read = 1;
  if (args.size() >= 2) {
    std::uint32_t byte_count = 0;
    if (convert_operand(out, core.registers, args[1], byte_count) != 0) return command_error("");
    // Counted in 64 bits: a count near 0xFFFFFFFF is that many bytes, never zero words.
    const std::uint64_t words = (std::uint64_t{byte_count} + 3u) / 4u;
    words_to_read = static_cast<std::uint32_t>(words);
  }
  // Memory words must all have addresses: nothing wraps around to 0.
  if (!from_register && words_to_read > 0) {
    if (Expected<std::uint32_t> last = last_address_of(address, std::uint64_t{words_to_read} * 4); !last) {
      return last.take_error();
    }
  }

  std::size_t next = 2;
  const bool has_out = args.size() > next && (is_stdout_word(args[next]) || names_a_file(args[next]));
  const bool to_stdout = has_out && is_stdout_word(args[next]);
  const std::string* out_name = has_out && !to_stdout ? &args[next] : nullptr;
  if (has_out) ++next;
  const std::string* compare_name = has_out && args.size() > next && names_a_file(args[next]) ? &args[next] : nullptr;
  if (compare_name != nullptr) ++next;

  // Expected values, all converted before any file is touched or word read.
  std::vector<std::uint32_t> expected;
  for (; next < args.size(); ++next) {
    std::uint32_t value = 0;
    if (convert_operand(out, core.registers, args[next], value) != 0) return command_error("");
    expected.push_back(value);
  }

  // The words go to a temporary file that takes the name only when the whole
  // listing was read: a failed LOAD leaves an earlier dump as it was.
  ReplacingFile out_file;
  if (out_name != nullptr) {
    if (out_file.open(*out_name) != 0) return command_error(format_text("Failed to open %s", out_name->c_str()));
  }
  FilePointer compare;
  if (compare_name != nullptr) {
    compare = open_compare_file(out, *compare_name);
    if (!compare) return command_error("");
  }
  if (!reads_registers) {
    if (Status halted = require_halted(context, "LOAD"); !halted) return halted;
  }

  // Ctrl-C ends the listing between two words; the words so far stay listed,
  // the output file is not written.
  const StopSignalScope stop;
  const std::uint32_t words_wanted = words_to_read;
  auto interrupted = [&](std::uint32_t words_done) {
    return command_error(
        format_text("LOAD stopped by %s after %lu of %lu words%s", stop.signal_name(),
                    static_cast<unsigned long>(words_done), static_cast<unsigned long>(words_wanted),
                    out_name != nullptr ? format_text("; %s not written", out_name->c_str()).c_str() : ""));
  };

  Status result;
  int write_error = 0;  // errno of the first failed write
  auto write_word = [&](std::uint32_t value) {
    const std::array<unsigned char, 4> bytes = {
        static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
        static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
    if (std::fwrite(bytes.data(), 1, bytes.size(), out_file.get()) != bytes.size() && write_error == 0) {
      write_error = errno != 0 ? errno : EIO;
    }
  };

  // Words that only go to the file are handed on one access later: the host
  // collects each with the next word's status poll instead of waiting for it
  // alone. Words shown or compared are taken at once, as their order needs.
  // More than a few words are read in runs of block loads instead, a chunk at a
  // time, never past the asked range; the listing below then works from the
  // chunk.
  const bool in_runs = !from_register && words_to_read > kFewWords && (out_file || to_stdout);
  std::uint32_t first = 0;
  if (out_file && !compare && expected.empty() && !from_register && !in_runs) {
    Progress progress(out, "LOAD", std::uint64_t{words_to_read} * 4, kProgressMinBytes);
    std::optional<CaptureTicket> previous;
    std::uint32_t i = 0;
    for (; i < words_to_read && result; ++i, address += 4) {
      if (stop.requested()) {
        result = interrupted(i);
        break;
      }
      progress.update(std::uint64_t{i} * 4);
      CaptureTicket ticket;
      const Status started = core.read_word_deferred(address, ticket);
      std::uint32_t value = 0;
      if (previous && !core.take_word(*previous, value))
        result = memory_access_error(context, "Memory read", address - 4);
      if (previous && result) write_word(value);
      previous.reset();
      if (!started) {
        if (result) result = memory_access_error(context, "Memory read", address);
      } else {
        previous = ticket;
      }
    }
    std::uint32_t value = 0;
    if (previous && core.take_word(*previous, value).is_ok() && result) {
      write_word(value);
    } else if (previous && result) {
      result = memory_access_error(context, "Memory read", address - 4);
    }
    first = words_to_read;
  }

  std::vector<std::uint32_t> chunk;
  std::size_t chunk_next = 0;
  std::size_t next_expected = 0;
  Progress progress(out, "LOAD", first < words_to_read ? std::uint64_t{words_to_read} * 4 : 0, kProgressMinBytes);
  for (std::uint32_t i = first; i < words_to_read && result; ++i, address += 4) {
    if (stop.requested()) {
      result = interrupted(i);
      break;
    }
    progress.update(std::uint64_t{i} * 4);
    std::uint32_t value = register_value;
    if (in_runs) {
      if (chunk_next == chunk.size()) {
        chunk.assign(std::min<std::uint32_t>(words_to_read - i, kChunkWords), 0);
        chunk_next = 0;
        if (!core.read_words(address, chunk)) {
          result = memory_access_error(context, "Memory read", address);
          break;
        }
      }
      value = chunk[chunk_next++];
    } else if (!from_register && !core.read_word(address, value)) {
      result = memory_access_error(context, "Memory read", address);
      break;
    }

    if (to_stdout) {
      // A register line carries the name as the user wrote it.
      std::array<char, 32> text{};
      if (from_register) {
        std::snprintf(text.data(), text.size(), " 0x%08lX\n", static_cast<unsigned long>(value));
        out.stdout_write(source + text.data());
      } else {
        std::snprintf(text.data(), text.size(), "0x%08lX 0x%08lX\n", static_cast<unsigned long>(address),
                      static_cast<unsigned long>(value));
        out.stdout_write(text.data());
      }
    } else if (out_file) {
      write_word(value);
    }

    std::uint32_t want = 0;
    if (next_expected < expected.size()) {
      want = expected[next_expected++];
      if (value != want) {
        context.check_failed = 1;
        if (out.verbose()) {
          out.message("Got %08lX - expected 0x%08lX\n", static_cast<unsigned long>(value),
                      static_cast<unsigned long>(want));
        }
        break;
      }
    } else if (compare && next_file_word(compare.get(), want)) {
      if (value != want) {
        context.check_failed = 1;
        if (out.verbose()) {
          out.message("0x%08lX 0x%08lX - expected 0x%08lX\n", static_cast<unsigned long>(address),
                      static_cast<unsigned long>(value), static_cast<unsigned long>(want));
        }
        break;
      }
    }
  }

  // Words read but not stored are output lost: said once, and the run ends
  // with the status of a failed check rather than success.
  if (result && out_file) {
    errno = 0;
    if (write_error == 0 && out_file.commit() != 0) write_error = errno != 0 ? errno : EIO;
    if (write_error != 0) {
      return check_failed_error(format_text("Failed to write %s (%s)", out_name->c_str(), std::strerror(write_error)));
    }
  }
  return result;
}

}  // namespace

Status cmd_load(CommandContext& context, CommandArgs args) { return load_words(context, args); }

}  // namespace quillox
