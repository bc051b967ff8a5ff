/*
 * Carries out semihosting calls for the program on the board. Semihost::call picks a handler by
 * operation number; most handlers copy a block of words out of target memory with read_block, act
 * on the console, the host directory or the clock, and return the value for R0. Open files and the
 * special names share one table, handles_, whose entries record what kind of thing a number refers
 * to. Failures store their reason in errno_, which stays until the next failure so that the
 * program can fetch it with a later SYS_ERRNO call.
 */
#include "semihosting/semihost.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <vector>

namespace quillox {

namespace {

// The largest run of program memory moved in one piece for SYS_READ and
// SYS_WRITE; longer transfers go piece by piece.
constexpr std::uint32_t kTransferPiece = 16 * 1024;
// How far a SYS_WRITE0 string is read before it counts as unterminated.
constexpr std::uint32_t kMaxString = 1024 * 1024;
// Limit on names and commands in read_text, checked before a buffer of the length the program gave
// is allocated.
constexpr std::uint32_t kMaxName = 4096;
// The unit elapsed counts in. It must stay in step with the microsecond cast there, since
// SYS_TICKFREQ reports this value.
constexpr std::uint32_t kTicksPerSecond = 1000000;

// The special file that tells a program which extensions this host offers:
// the magic "SHFB", then one byte of feature bits: SYS_EXIT_EXTENDED (bit 0)
// and ":tt" opened for appending as the standard error (bit 1).
constexpr std::array<std::uint8_t, 5> kFeatures{'S', 'H', 'F', 'B', 0x03};
// Both special names contain a colon, which split_confined_path refuses, so they cannot hide a
// host file that open could otherwise reach.
constexpr std::string_view kFeaturesName = ":semihosting-features";
constexpr std::string_view kConsoleName = ":tt";

// The value is -1 when the program reads R0 as a signed number.
std::uint32_t failed() { return 0xFFFFFFFF; }

// fopen's modes r, rb, r+, r+b, w, wb, w+, w+b, a, ab, a+, a+b by number.
HostOpenFlags open_flags(std::uint32_t mode) {
  HostOpenFlags flags;
  // Each family has four modes, and bit 1 within it is the "+". Mode 6 (w+) gives family 1 with
  // plus set: read, write, create and truncate. Bit 0, the "b", changes nothing here.
  const std::uint32_t family = mode / 4;  // 0 r, 1 w, 2 a
  const bool plus = (mode & 2) != 0;
  flags.read = family == 0 || plus;
  flags.write = family != 0 || plus;
  flags.create = family != 0;
  flags.truncate = family == 1;
  flags.append = family == 2;
  return flags;
}

// Assembles a little-endian word whatever the host's byte order: 78 56 34 12 becomes 0x12345678.
// The casts come before the shifts so that a high top byte does not shift into the sign bit of an
// int.
std::uint32_t word_from(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::array<std::uint8_t, 4> bytes_of(std::uint32_t word) {
  return {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word >> 16),
          static_cast<std::uint8_t>(word >> 24)};
}

// Gathers all words into one buffer so that they go out in a single memory write, which either
// succeeds for the whole block or fails.
bool write_words(TargetMemory& memory, std::uint32_t address, std::span<const std::uint32_t> words) {
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t word : words) {
    const auto part = bytes_of(word);
    bytes.insert(bytes.end(), part.begin(), part.end());
  }
  return memory.write(address, bytes);
}

}  // namespace

HeapInfo heap_in_region(std::uint32_t start, std::uint32_t size) {
  HeapInfo heap;
  const std::uint32_t top = start + size;
  // A 128 KiB region at 0x20000000 has its top at 0x20020000, gets a 32 KiB stack and so a limit
  // of 0x20018000. For 8 KiB the quarter would be 2 KiB and is raised to 4 KiB.
  const std::uint32_t stack = std::clamp<std::uint32_t>(size / 4, 4096, 64 * 1024);
  heap.stack_base = top;
  // When the region is no larger than the stack, the limit is the region's start, which also keeps
  // the subtraction from going below it.
  heap.stack_limit = size > stack ? top - stack : start;
  heap.heap_base = 0;  // the program's own end of data
  heap.heap_limit = heap.stack_limit;
  return heap;
}

// directory_ is built from settings_, not from the moved-from parameter, and relies on settings_
// being declared before it in the class. A directory that cannot be opened does not stop
// construction; later file calls fail with the reason.
Semihost::Semihost(SemihostSettings settings, SemihostConsole& console)
    : settings_(std::move(settings)), console_(console), directory_(settings_.directory) {}

// Nothing in this class calls this, not even exit, so the owner decides when the files are closed.
// next_handle_ is not reset, so numbers handed out earlier stay invalid afterwards.
void Semihost::close_all() {
  for (auto& [number, handle] : handles_) {
    if (handle.kind == HandleKind::File) (void)directory_.close(handle.host);
  }
  handles_.clear();
}

std::uint32_t Semihost::fail(int error) {
  errno_ = error;
  return failed();
}

// Fills `words` only after the whole block has been read. On failure errno_ is already EFAULT,
// which is why handlers then return failed() rather than fail().
bool Semihost::read_block(TargetMemory& memory, std::uint32_t address, std::span<std::uint32_t> words) {
  std::vector<std::uint8_t> bytes(words.size() * 4);
  if (!memory.read(address, bytes)) {
    errno_ = EFAULT;
    return false;
  }
  for (std::size_t k = 0; k < words.size(); ++k) words[k] = word_from(bytes.data() + 4 * k);
  return true;
}

// Takes exactly `length` bytes and looks for no terminator, so the result may contain zero bytes.
// On nullopt errno_ is already set.
std::optional<std::string> Semihost::read_text(TargetMemory& memory, std::uint32_t address, std::uint32_t length) {
  if (length > kMaxName) {
    errno_ = ENAMETOOLONG;
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes(length);
  if (!memory.read(address, bytes)) {
    errno_ = EFAULT;
    return std::nullopt;
  }
  return std::string(bytes.begin(), bytes.end());
}

// The pointer is into handles_ and becomes invalid once that entry is erased.
Semihost::Handle* Semihost::find(std::uint32_t handle) {
  const auto found = handles_.find(handle);
  return found == handles_.end() ? nullptr : &found->second;
}

// Operations other than the two exits only fill in r0, leaving `exited` false so that the program
// goes on.
CallResult Semihost::call(std::uint32_t operation, std::uint32_t parameter, TargetMemory& memory) {
  CallResult result;
  switch (operation) {
    case SH_SYS_OPEN: result.r0 = open(parameter, memory); break;
    case SH_SYS_CLOSE: result.r0 = close(parameter, memory); break;
    case SH_SYS_WRITEC: {
      std::array<std::uint8_t, 1> c{};
      if (memory.read(parameter, c))
        console_.write_output(std::string_view(reinterpret_cast<const char*>(c.data()), 1));
      result.r0 = parameter;  // R0 is not defined afterwards
      break;
    }
    case SH_SYS_WRITE0: {
      std::string text;
      std::array<std::uint8_t, 64> piece{};
      bool ended = false;
      // The length limit is tested between pieces, so the text can pass it by less than one piece.
      // An unreadable piece also ends the loop, and what was collected up to then is still
      // printed.
      for (std::uint32_t at = parameter; !ended && text.size() < kMaxString;) {
        // A piece never runs past a 64-byte boundary, so a short string at the
        // end of memory is still read.
        const std::uint32_t length = 64 - (at & 63);
        if (!memory.read(at, std::span<std::uint8_t>(piece.data(), length))) break;
        for (std::uint32_t k = 0; k < length && !ended; ++k) {
          if (piece[k] == 0) {
            ended = true;
          } else {
            text.push_back(static_cast<char>(piece[k]));
          }
        }
        at += length;
      }
      console_.write_output(text);
      result.r0 = parameter;
      break;
    }
    case SH_SYS_WRITE: result.r0 = write(parameter, memory); break;
    case SH_SYS_READ: result.r0 = read(parameter, memory); break;
    case SH_SYS_READC: {
      std::array<std::uint8_t, 1> c{};
      // A byte of 0xFF comes back as 255, so it stays distinct from the end of input, which gives
      // 0xFFFFFFFF. errno_ is not touched.
      result.r0 = console_.read_input(c) == 1 ? c[0] : failed();
      break;
    }
    case SH_SYS_ISERROR: {
      std::array<std::uint32_t, 1> status{};
      // The status word counts as an error when its top bit is set, so -1 gives 1, while 0 and
      // positive values give 0.
      result.r0 = read_block(memory, parameter, status) ? (static_cast<std::int32_t>(status[0]) < 0 ? 1 : 0) : failed();
      break;
    }
    case SH_SYS_ISTTY: result.r0 = is_tty(parameter, memory); break;
    case SH_SYS_SEEK: result.r0 = seek(parameter, memory); break;
    case SH_SYS_FLEN: result.r0 = length(parameter, memory); break;
    case SH_SYS_TMPNAM: result.r0 = temporary_name(parameter, memory); break;
    case SH_SYS_REMOVE: result.r0 = remove(parameter, memory); break;
    case SH_SYS_RENAME: result.r0 = rename(parameter, memory); break;
    case SH_SYS_CLOCK: {
      const auto since = std::chrono::steady_clock::now() - start_;
      // The result is in hundredths of a second since this object was constructed: 1234 ms gives
      // 123.
      result.r0 = static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count() / 10);
      break;
    }
    case SH_SYS_TIME: result.r0 = static_cast<std::uint32_t>(std::time(nullptr)); break;
    case SH_SYS_SYSTEM: result.r0 = system(parameter, memory); break;
    case SH_SYS_ERRNO: result.r0 = static_cast<std::uint32_t>(errno_); break;
    case SH_SYS_GET_CMDLINE: result.r0 = command_line(parameter, memory); break;
    case SH_SYS_HEAPINFO: result.r0 = heap_info(parameter, memory); break;
    case SH_SYS_EXIT:
    case SH_SYS_EXIT_EXTENDED: return exit(operation, parameter, memory);
    case SH_SYS_ELAPSED: result.r0 = elapsed(parameter, memory); break;
    case SH_SYS_TICKFREQ: result.r0 = kTicksPerSecond; break;
    // Unknown numbers get -1 with ENOSYS, and the program keeps running.
    default: result.r0 = fail(ENOSYS); break;
  }
  return result;
}

// The parts of the block are checked before anything is opened, and a number is used up only when
// the open succeeds.
std::uint32_t Semihost::open(std::uint32_t parameter, TargetMemory& memory) {
  std::array<std::uint32_t, 3> block{};  // name, mode, length of the name
  if (!read_block(memory, parameter, block)) return failed();
  const std::uint32_t mode = block[1];
  if (mode > 11) return fail(EINVAL);
  const std::optional<std::string> name = read_text(memory, block[0], block[2]);
  if (!name) return failed();
  Handle handle;
  if (*name == kConsoleName) {
    // The mode's family picks the stream: 0-3 input, 4-7 output, 8-11 error.
    handle.kind = mode < 4 ? HandleKind::Input : mode < 8 ? HandleKind::Output : HandleKind::Error;
  } else if (*name == kFeaturesName) {
    // The features are read-only, so the write and append modes are refused.
    if (mode >= 4) return fail(EACCES);
    handle.kind = HandleKind::Features;
  } else {
    // handle.kind keeps its default, File, here.
    handle.host = directory_.open(*name, open_flags(mode));
    if (handle.host < 0) return fail(directory_.last_error());
  }
  // Numbers count up from 1 and a closed one is not reused until the 32-bit counter wraps, so a
  // stale number is answered with EBADF instead of reaching another file.
  const std::uint32_t number = next_handle_++;
  handles_[number] = handle;
  return number;
}

std::uint32_t Semihost::close(std::uint32_t parameter, TargetMemory& memory) {
  std::array<std::uint32_t, 1> block{};
  if (!read_block(memory, parameter, block)) return failed();
  Handle* handle = find(block[0]);
  if (handle == nullptr) return fail(EBADF);
  // Kind and host descriptor are copied out because erase destroys the entry `handle` points to.
  // The number is gone even when the host close then fails.
  const bool host_file = handle->kind == HandleKind::File;
  const int host = handle->host;
  handles_.erase(block[0]);
  if (host_file && directory_.close(host) != 0) return fail(directory_.last_error());
  return 0;
}

// Returns how many bytes were not written, so 0 means complete success. A bad handle therefore
// returns the full length and not -1; only an unreadable block gives -1.
std::uint32_t Semihost::write(std::uint32_t parameter, TargetMemory& memory) {
  std::array<std::uint32_t, 3> block{};  // handle, buffer, length
  if (!read_block(memory, parameter, block)) return failed();
  Handle* handle = find(block[0]);
  if (handle == nullptr) {
    errno_ = EBADF;
    return block[2];
  }
  if (handle->kind == HandleKind::Input || handle->kind == HandleKind::Features) {
    errno_ = EBADF;
    return block[2];
  }
  std::uint32_t done = 0;
  std::vector<std::uint8_t> bytes;
  while (done < block[2]) {
    bytes.resize(std::min(kTransferPiece, block[2] - done));
    if (!memory.read(block[1] + done, bytes)) {
      errno_ = EFAULT;
      break;
    }
    if (handle->kind == HandleKind::File) {
      const std::int64_t put = directory_.write(handle->host, bytes);
      // A partial host write still counts toward `done`. Anything short of the full piece then
      // ends the loop with the directory's error, so asking for 100 bytes with 60 written returns
      // 40.
      if (put > 0) done += static_cast<std::uint32_t>(put);
      if (put != static_cast<std::int64_t>(bytes.size())) {
        errno_ = directory_.last_error();
        break;
      }
      continue;
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (handle->kind == HandleKind::Error) {
      console_.write_error(text);
    } else {
      console_.write_output(text);
    }
    done += static_cast<std::uint32_t>(bytes.size());
  }
  return block[2] - done;
}

// Returns how many bytes were not read: 0 means the buffer was filled, and the full length means
// the end of the input. A file of 20000 bytes asked for 40000 gives pieces of 16384 and 3616, and
// the result is 20000.
std::uint32_t Semihost::read(std::uint32_t parameter, TargetMemory& memory) {
  std::array<std::uint32_t, 3> block{};  // handle, buffer, length
  if (!read_block(memory, parameter, block)) return failed();
  Handle* handle = find(block[0]);
  if (handle == nullptr || handle->kind == HandleKind::Output || handle->kind == HandleKind::Error) {
    errno_ = EBADF;
    return failed();
  }
  std::uint32_t done = 0;
  std::vector<std::uint8_t> bytes;
  while (done < block[2]) {
    bytes.resize(std::min(kTransferPiece, block[2] - done));
    std::size_t got = 0;
    if (handle->kind == HandleKind::File) {
      const std::int64_t read = directory_.read(handle->host, bytes);
      if (read < 0) {
        errno_ = directory_.last_error();
        // Bytes delivered by earlier pieces are still reported. -1 is returned only when the first
        // piece fails.
        return done == 0 ? failed() : block[2] - done;
      }
      got = static_cast<std::size_t>(read);
    } else if (handle->kind == HandleKind::Features) {
      // With position 4 and 10 bytes asked for, one byte is left, so one is copied and the call
      // returns 9. At position 5 nothing is left, which reads as the end.
      const std::uint32_t left = handle->position < kFeatures.size() ? kFeatures.size() - handle->position : 0;
      got = std::min<std::size_t>(left, bytes.size());
      std::copy_n(kFeatures.begin() + handle->position, got, bytes.begin());
      handle->position += static_cast<std::uint32_t>(got);
    } else {
      got = console_.read_input(bytes);
    }
    // The bytes have already been taken from their source at this point, so a failed memory write
    // does not put them back or move the position.
    if (got > 0 && !memory.write(block[1] + done, std::span<const std::uint8_t>(bytes.data(), got))) {
      errno_ = EFAULT;
      return done == 0 ? failed() : block[2] - done;
    }
    done += static_cast<std::uint32_t>(got);
    // The console gives a line at a time; a file ends short only at its end.
    if (got < bytes.size() || handle->kind == HandleKind::Input) break;
  }
  return block[2] - done;
}

std::uint32_t Semihost::seek(std::uint32_t parameter, TargetMemory& memory) {
  std::array<std::uint32_t, 2> block{};  // handle, position
  if (!read_block(memory, parameter, block)) return failed();
  Handle* handle = find(block[0]);
  if (handle == nullptr) return fail(EBADF);
  if (handle->kind == HandleKind::Features) {
    // A position equal to the size is allowed and makes the next read report the end. 6 is refused
    // for the five-byte content.
    if (block[1] > kFeatures.size()) return fail(EINVAL);
    handle->position = block[1];
    return 0;
  }
  // Console streams have no position to move.
  if (handle->kind != HandleKind::File) return fail(ESPIPE);
  if (directory_.seek(handle->host, block[1]) != 0) return fail(directory_.last_error());
  return 0;
}

std::uint32_t Semihost::length(std::uint32_t parameter, TargetMemory& memory) {
  std::array<std::uint32_t, 1> block{};
  if (!read_block(memory, parameter, block)) return failed();
  Handle* handle = find(block[0]);
  if (handle == nullptr) return fail(EBADF);
  if (handle->kind == HandleKind::Features) return static_cast<std::uint32_t>(kFeatures.size());
  if (handle->kind != HandleKind::File) return fail(ESPIPE);
  const std::int64_t size = directory_.length(handle->host);
  if (size < 0) return fail(directory_.last_error());
  // A larger size would look negative to a program that tests for -1, so the largest length
  // reported is 2147483647.
  if (size > 0x7FFFFFFF) return fail(EOVERFLOW);
  return static_cast<std::uint32_t>(size);
}

std::uint32_t Semihost::is_tty(std::uint32_t parameter, TargetMemory& memory) {
  std::array<std::uint32_t, 1> block{};
  if (!read_block(memory, parameter, block)) return failed();
  Handle* handle = find(block[0]);
  if (handle == nullptr) return fail(EBADF);
  const bool console =
      handle->kind == HandleKind::Input || handle->kind == HandleKind::Output || handle->kind == HandleKind::Error;
  return console ? 1 : 0;
}

std::uint32_t Semihost::temporary_name(std::uint32_t parameter, TargetMemory& memory) {
  std::array<std::uint32_t, 3> block{};  // buffer, identifier 0-255, buffer length
  if (!read_block(memory, parameter, block)) return failed();
  if (block[1] > 255) return fail(EINVAL);
  // The name depends only on the identifier, and no check is made that it is unused. It is
  // relative, so opening it lands in the host directory.
  const std::string name = "quillox-tmp-" + std::to_string(block[1]);
  // The extra byte is the terminator: identifier 255 gives 15 characters and needs a buffer of 16.
  if (name.size() + 1 > block[2]) return fail(ENAMETOOLONG);
  std::vector<std::uint8_t> bytes(name.begin(), name.end());
  bytes.push_back(0);
  if (!memory.write(block[0], bytes)) return fail(EFAULT);
  return 0;
}

std::uint32_t Semihost::remove(std::uint32_t parameter, TargetMemory& memory) {
  std::array<std::uint32_t, 2> block{};  // name, length
  if (!read_block(memory, parameter, block)) return failed();
  const std::optional<std::string> name = read_text(memory, block[0], block[1]);
  if (!name) return failed();
  // Any value but 0 is a failure; C libraries test for -1 and read SYS_ERRNO.
  if (directory_.remove(*name) != 0) return fail(directory_.last_error());
  return 0;
}

std::uint32_t Semihost::rename(std::uint32_t parameter, TargetMemory& memory) {
  std::array<std::uint32_t, 4> block{};  // old name, its length, new name, its length
  if (!read_block(memory, parameter, block)) return failed();
  const std::optional<std::string> from = read_text(memory, block[0], block[1]);
  // The second name is read only when the first was, so errno_ keeps the first failure. Testing
  // `to` alone then covers both.
  const std::optional<std::string> to = from ? read_text(memory, block[2], block[3]) : std::nullopt;
  if (!to) return failed();
  if (directory_.rename(*from, *to) != 0) return fail(directory_.last_error());
  return 0;
}

std::uint32_t Semihost::system(std::uint32_t parameter, TargetMemory& memory) {
  std::array<std::uint32_t, 2> block{};  // command, length
  if (!read_block(memory, parameter, block)) return failed();
  // Permission is tested before the command text is read, so a refused call gives EPERM whatever
  // the text's address or length is.
  if (!settings_.allow_system) return fail(EPERM);
  const std::optional<std::string> command = read_text(memory, block[0], block[1]);
  if (!command) return failed();
  const int status = directory_.run_command(*command);
  if (status < 0) return fail(directory_.last_error());
  return static_cast<std::uint32_t>(status);
}

// Writes the text with its terminator to the program's buffer, then stores the text's length in
// the second word of the parameter block.
std::uint32_t Semihost::command_line(std::uint32_t parameter, TargetMemory& memory) {
  std::array<std::uint32_t, 2> block{};  // buffer, its length
  if (!read_block(memory, parameter, block)) return failed();
  const std::string& line = settings_.command_line;
  if (line.size() + 1 > block[1]) return fail(ENAMETOOLONG);
  std::vector<std::uint8_t> bytes(line.begin(), line.end());
  bytes.push_back(0);
  if (!memory.write(block[0], bytes)) return fail(EFAULT);
  // The stored length leaves out the terminator: "app -v" needs a 7-byte buffer and reports 6.
  const std::array<std::uint32_t, 1> length{static_cast<std::uint32_t>(line.size())};
  if (!write_words(memory, parameter + 4, length)) return fail(EFAULT);
  return 0;
}

std::uint32_t Semihost::heap_info(std::uint32_t parameter, TargetMemory& memory) {
  // R1 holds the address of a word that points at the four-word block.
  std::array<std::uint32_t, 1> pointer{};
  if (!read_block(memory, parameter, pointer)) return failed();
  // The order of these four words is what the program relies on. They are all 0 until set_heap has
  // been called.
  const std::array<std::uint32_t, 4> block{heap_.heap_base, heap_.heap_limit, heap_.stack_base, heap_.stack_limit};
  if (!write_words(memory, pointer[0], block)) return fail(EFAULT);
  return 0;
}

std::uint32_t Semihost::elapsed(std::uint32_t parameter, TargetMemory& memory) {
  const auto since = std::chrono::steady_clock::now() - start_;
  const auto ticks = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(since).count());
  // The low word goes first: 5,000,000,000 ticks are stored as 0x2A05F200 and then 1.
  const std::array<std::uint32_t, 2> block{static_cast<std::uint32_t>(ticks), static_cast<std::uint32_t>(ticks >> 32)};
  if (!write_words(memory, parameter, block)) return fail(EFAULT);
  return 0;
}

// Turns either exit operation into a CallResult with `exited` set. Only the extended form carries
// an exit code; with plain SYS_EXIT the code stays 0, so a normal end gives status 0.
CallResult Semihost::exit(std::uint32_t operation, std::uint32_t parameter, TargetMemory& memory) {
  CallResult result;
  result.exited = true;
  std::uint32_t reason = parameter;  // SYS_EXIT: the reason itself
  std::uint32_t code = 0;
  if (operation == SH_SYS_EXIT_EXTENDED) {
    std::array<std::uint32_t, 2> block{};  // reason, exit code
    // The program is treated as ended even when its block cannot be read, with status 1 and a text
    // saying why.
    if (!read_block(memory, parameter, block)) {
      result.exit_status = 1;
      result.exit_text = "the program's exit block is not readable";
      return result;
    }
    reason = block[0];
    code = block[1];
  }
  if (reason == EXIT_REASON_APPLICATION) {
    // The code is taken as signed, so 0xFFFFFFFF becomes -1.
    result.exit_status = static_cast<int>(static_cast<std::int32_t>(code));
    return result;
  }
  result.exit_status = 1;
  // The longest message, with eight hex digits and a ten-digit code, has 60 characters and fits
  // with its terminator.
  char text[96];
  std::snprintf(text, sizeof text, "the program stopped with reason 0x%X (code %u)", static_cast<unsigned>(reason),
                static_cast<unsigned>(code));
  result.exit_text = text;
  return result;
}

}  // namespace quillox
