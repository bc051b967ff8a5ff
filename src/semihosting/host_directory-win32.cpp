/*
 * Serves the board program's file requests on Windows with the C runtime's low-level descriptor
 * calls. Operations that take a path first check that the root was found. They then pass the path
 * through split_confined_path and confined_host_path, and only the resulting host path reaches the
 * runtime. Descriptors from open go back to the caller, who hands them to read, write, seek,
 * length and close. Failures leave their errno value in last_error_, which a later success does
 * not clear.
 */
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "semihosting/host_directory.h"

namespace quillox {

int confinement_error() { return EACCES; }

// Holds just the outcome of the constructor's check. No system handle to the root is kept, so each
// operation builds its path from root_ again.
struct HostDirectory::Native {
  bool opened = false;
  int open_error = 0;
};

// A root that exists but is not a directory is reported as ENOENT, like a missing one. The check
// is not repeated later, so its result decides every path operation for the object's lifetime.
HostDirectory::HostDirectory(const std::string& root) : root_(root), native_(std::make_unique<Native>()) {
  const DWORD attributes = GetFileAttributesA(root.empty() ? "." : root.c_str());
  native_->opened = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  native_->open_error = native_->opened ? 0 : ENOENT;
  last_error_ = native_->open_error;
}

// Defined here because unique_ptr needs the complete Native type to destroy it.
HostDirectory::~HostDirectory() = default;

bool HostDirectory::opened() const { return native_->opened; }

namespace {

// The host path of `parts` under `root`, refused (empty) when any existing
// component on the way is a reparse point (a symbolic link or junction).
std::string confined_host_path(const std::string& root, const std::vector<std::string>& parts) {
  std::string path = root.empty() ? "." : root;
  for (const std::string& part : parts) {
    path += "\\" + part;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    // Every prefix is tested in turn: for a/b it is root\a, then root\a\b. A component that does
    // not exist passes, since open may be about to create it. The root itself is not tested.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return {};
  }
  return path;
}

}  // namespace

int HostDirectory::open(std::string_view path, const HostOpenFlags& flags) {
  std::vector<std::string> parts;
  if (!opened()) {
    last_error_ = native_->open_error;
    return -1;
  }
  // An empty string can stand for refusal because an accepted path begins with the root or ".".
  const std::string host = split_confined_path(path, true, parts) ? confined_host_path(root_, parts) : std::string();
  if (host.empty()) {
    last_error_ = confinement_error();
    return -1;
  }
  // _O_BINARY stops the runtime from translating line ends, so byte counts and positions match the
  // file. _O_NOINHERIT keeps the descriptor out of child processes such as the shell run_command
  // starts.
  int mode = (flags.read && flags.write ? _O_RDWR : flags.write ? _O_WRONLY : _O_RDONLY) | _O_BINARY | _O_NOINHERIT;
  if (flags.create) mode |= _O_CREAT;
  if (flags.truncate) mode |= _O_TRUNC;
  if (flags.append) mode |= _O_APPEND;
  const int fd = _open(host.c_str(), mode, _S_IREAD | _S_IWRITE);
  if (fd < 0) last_error_ = errno;
  return fd;
}

int HostDirectory::close(int handle) {
  if (_close(handle) == 0) return 0;
  last_error_ = errno;
  return -1;
}

std::int64_t HostDirectory::read(int handle, std::span<std::uint8_t> into) {
  std::size_t done = 0;
  while (done < into.size()) {
    // _read takes an unsigned count and returns an int, so large spans go in pieces of at most 1
    // MiB: 2.5 MiB takes reads of 1, 1 and 0.5 MiB.
    const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(into.size() - done, 1u << 20));
    const int got = _read(handle, into.data() + done, chunk);
    if (got < 0) {
      last_error_ = errno;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<std::int64_t>(done);
}

std::int64_t HostDirectory::write(int handle, std::span<const std::uint8_t> from) {
  std::size_t done = 0;
  while (done < from.size()) {
    const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(from.size() - done, 1u << 20));
    const int put = _write(handle, from.data() + done, chunk);
    if (put <= 0) {
      // A zero return sets no errno, so EIO is supplied. After partial progress the count is
      // returned with last_error_ set, and Semihost::write uses both.
      last_error_ = put < 0 ? errno : EIO;
      return done == 0 ? -1 : static_cast<std::int64_t>(done);
    }
    done += static_cast<std::size_t>(put);
  }
  return static_cast<std::int64_t>(done);
}

int HostDirectory::seek(int handle, std::uint32_t position) {
  // Widening first keeps positions from 0x80000000 up positive.
  if (_lseeki64(handle, static_cast<__int64>(position), SEEK_SET) >= 0) return 0;
  last_error_ = errno;
  return -1;
}

std::int64_t HostDirectory::length(int handle) {
  const __int64 size = _filelengthi64(handle);
  if (size >= 0) return size;
  last_error_ = errno;
  return -1;
}

int HostDirectory::remove(std::string_view path) {
  std::vector<std::string> parts;
  if (!opened()) {
    last_error_ = native_->open_error;
    return -1;
  }
  const std::string host = split_confined_path(path, true, parts) ? confined_host_path(root_, parts) : std::string();
  if (host.empty()) {
    last_error_ = confinement_error();
    return -1;
  }
  if (std::remove(host.c_str()) == 0) return 0;
  last_error_ = errno;
  return -1;
}

int HostDirectory::rename(std::string_view from, std::string_view to) {
  std::vector<std::string> from_parts;
  std::vector<std::string> to_parts;
  if (!opened()) {
    last_error_ = native_->open_error;
    return -1;
  }
  const std::string from_host =
      split_confined_path(from, true, from_parts) ? confined_host_path(root_, from_parts) : std::string();
  const std::string to_host =
      split_confined_path(to, true, to_parts) ? confined_host_path(root_, to_parts) : std::string();
  // Both names must pass before the rename is tried.
  if (from_host.empty() || to_host.empty()) {
    last_error_ = confinement_error();
    return -1;
  }
  if (std::rename(from_host.c_str(), to_host.c_str()) == 0) return 0;
  last_error_ = errno;
  return -1;
}

int HostDirectory::run_command(std::string_view command) {
  if (!opened()) {
    last_error_ = native_->open_error;
    return -1;
  }
  // The /d switch lets cd change drive as well, and && skips the command when cd fails. The change
  // happens in the child shell, so this process keeps its own working directory.
  const std::string line = "cd /d \"" + (root_.empty() ? std::string(".") : root_) + "\" && " + std::string(command);
  const int status = std::system(line.c_str());
  if (status < 0) last_error_ = errno;
  return status;
}

}  // namespace quillox
