#ifndef QUILLOX_SEMIHOSTING_SEMIHOST_H
#define QUILLOX_SEMIHOSTING_SEMIHOST_H

// The host side of ARM semihosting: the operations a program on the board asks
// for with SWI 0x123456 (ARM) or SWI 0xAB (Thumb), the operation number in R0
// and its parameter (mostly the address of a block of words) in R1. What the
// program reads and writes of its memory goes through TargetMemory; what it
// prints and reads at its console through SemihostConsole; its files through a
// HostDirectory. Nothing here knows how the call was caught.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "semihosting/host_directory.h"

namespace quillox {

// Operation numbers.
constexpr std::uint32_t SH_SYS_OPEN = 0x01;
constexpr std::uint32_t SH_SYS_CLOSE = 0x02;
constexpr std::uint32_t SH_SYS_WRITEC = 0x03;
constexpr std::uint32_t SH_SYS_WRITE0 = 0x04;
constexpr std::uint32_t SH_SYS_WRITE = 0x05;
constexpr std::uint32_t SH_SYS_READ = 0x06;
constexpr std::uint32_t SH_SYS_READC = 0x07;
constexpr std::uint32_t SH_SYS_ISERROR = 0x08;
constexpr std::uint32_t SH_SYS_ISTTY = 0x09;
constexpr std::uint32_t SH_SYS_SEEK = 0x0A;
constexpr std::uint32_t SH_SYS_FLEN = 0x0C;
constexpr std::uint32_t SH_SYS_TMPNAM = 0x0D;
constexpr std::uint32_t SH_SYS_REMOVE = 0x0E;
constexpr std::uint32_t SH_SYS_RENAME = 0x0F;
constexpr std::uint32_t SH_SYS_CLOCK = 0x10;
constexpr std::uint32_t SH_SYS_TIME = 0x11;
constexpr std::uint32_t SH_SYS_SYSTEM = 0x12;
constexpr std::uint32_t SH_SYS_ERRNO = 0x13;
constexpr std::uint32_t SH_SYS_GET_CMDLINE = 0x15;
constexpr std::uint32_t SH_SYS_HEAPINFO = 0x16;
constexpr std::uint32_t SH_SYS_EXIT = 0x18;
constexpr std::uint32_t SH_SYS_EXIT_EXTENDED = 0x20;
constexpr std::uint32_t SH_SYS_ELAPSED = 0x30;
constexpr std::uint32_t SH_SYS_TICKFREQ = 0x31;

// SYS_EXIT's reason for a program that ended normally (ADP_Stopped_ApplicationExit).
constexpr std::uint32_t EXIT_REASON_APPLICATION = 0x20026;

// The program's memory, as bytes. False when the range is not all readable
// (or writable) memory; nothing is written then.
class TargetMemory {
 public:
  virtual ~TargetMemory() = default;
  virtual bool read(std::uint32_t address, std::span<std::uint8_t> into) = 0;
  virtual bool write(std::uint32_t address, std::span<const std::uint8_t> from) = 0;
};

// The program's console: ":tt" opened for writing is the standard output (or,
// opened for appending, the standard error); opened for reading, the input.
class SemihostConsole {
 public:
  virtual ~SemihostConsole() = default;
  virtual void write_output(std::string_view text) = 0;
  virtual void write_error(std::string_view text) = 0;
  // Up to into.size() bytes of input, ending after a line end: how many, 0 at
  // the end of the input.
  virtual std::size_t read_input(std::span<std::uint8_t> into) = 0;
};

struct SemihostSettings {
  std::string directory;      // host files live here; empty: the working directory
  bool allow_system = false;  // SYS_SYSTEM may run host commands
  std::string command_line;   // what SYS_GET_CMDLINE gives, argv[0] first
};

// SYS_HEAPINFO's four words; 0 stands for "the program's own default".
struct HeapInfo {
  std::uint32_t heap_base = 0;
  std::uint32_t heap_limit = 0;
  std::uint32_t stack_base = 0;
  std::uint32_t stack_limit = 0;
};

// The heap and stack a program gets in a RAM region [start, start + size):
// the stack at its top with a quarter of the region (at most 64 KiB, at least
// 4 KiB) below it, the heap from the program's own end up to the stack's limit.
HeapInfo heap_in_region(std::uint32_t start, std::uint32_t size);

struct CallResult {
  std::uint32_t r0 = 0;
  bool exited = false;
  int exit_status = 0;    // the program's, as it gave it
  std::string exit_text;  // why, when it did not end normally
};

class Semihost {
 public:
  Semihost(SemihostSettings settings, SemihostConsole& console);

  // Serves one call. An operation this host does not offer returns -1.
  CallResult call(std::uint32_t operation, std::uint32_t parameter, TargetMemory& memory);

  void set_heap(const HeapInfo& heap) { heap_ = heap; }
  void set_command_line(std::string line) { settings_.command_line = std::move(line); }
  const SemihostSettings& settings() const { return settings_; }
  const HostDirectory& directory() const { return directory_; }
  // Closes every file the program left open.
  void close_all();

 private:
  enum class HandleKind { Input, Output, Error, Features, File };
  struct Handle {
    HandleKind kind = HandleKind::File;
    int host = -1;               // File: the host handle
    std::uint32_t position = 0;  // Features: where the next read starts
  };
  std::uint32_t open(std::uint32_t parameter, TargetMemory& memory);
  std::uint32_t close(std::uint32_t parameter, TargetMemory& memory);
  std::uint32_t write(std::uint32_t parameter, TargetMemory& memory);
  std::uint32_t read(std::uint32_t parameter, TargetMemory& memory);
  std::uint32_t seek(std::uint32_t parameter, TargetMemory& memory);
  std::uint32_t length(std::uint32_t parameter, TargetMemory& memory);
  std::uint32_t is_tty(std::uint32_t parameter, TargetMemory& memory);
  std::uint32_t temporary_name(std::uint32_t parameter, TargetMemory& memory);
  std::uint32_t remove(std::uint32_t parameter, TargetMemory& memory);
  std::uint32_t rename(std::uint32_t parameter, TargetMemory& memory);
  std::uint32_t system(std::uint32_t parameter, TargetMemory& memory);
  std::uint32_t command_line(std::uint32_t parameter, TargetMemory& memory);
  std::uint32_t heap_info(std::uint32_t parameter, TargetMemory& memory);
  std::uint32_t elapsed(std::uint32_t parameter, TargetMemory& memory);
  CallResult exit(std::uint32_t operation, std::uint32_t parameter, TargetMemory& memory);

  // Reads `count` words of the parameter block; false (errno set) when unreadable.
  bool read_block(TargetMemory& memory, std::uint32_t address, std::span<std::uint32_t> words);
  std::optional<std::string> read_text(TargetMemory& memory, std::uint32_t address, std::uint32_t length);
  Handle* find(std::uint32_t handle);
  // -1 with the errno value for SYS_ERRNO.
  std::uint32_t fail(int error);

  SemihostSettings settings_;
  SemihostConsole& console_;
  HostDirectory directory_;
  HeapInfo heap_;
  std::map<std::uint32_t, Handle> handles_;
  std::uint32_t next_handle_ = 1;
  int errno_ = 0;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace quillox

#endif
