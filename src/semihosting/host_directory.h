#ifndef QUILLOX_SEMIHOSTING_HOST_DIRECTORY_H
#define QUILLOX_SEMIHOSTING_HOST_DIRECTORY_H

// The host files a program on the board may reach through semihosting: those
// under one directory, named by paths relative to it. A path that could lead
// elsewhere is refused before anything is touched: an absolute path (or, on
// Windows, one with a drive or a backslash root), a ".." component, and a
// symbolic link (or Windows reparse point) anywhere on the way, since what it
// points to is not known to stay inside. Results follow the C library: a value
// >= 0, or -1 with the host's errno value in last_error().
// One implementation per platform (host_directory-posix.cpp, -win32.cpp).

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillox {

// How a file is opened: the semihosting open modes 0-11 (fopen's r, rb, r+,
// r+b, w, wb, w+, w+b, a, ab, a+, a+b) come down to these.
struct HostOpenFlags {
  bool read = false;
  bool write = false;
  bool create = false;
  bool truncate = false;
  bool append = false;
};

// The errno value for a path refused for leaving the directory.
int confinement_error();

class HostDirectory {
 public:
  // `root` empty: the working directory. Opened once; when that fails every
  // call fails with the reason, and opened() says so.
  explicit HostDirectory(const std::string& root);
  ~HostDirectory();
  HostDirectory(const HostDirectory&) = delete;
  HostDirectory& operator=(const HostDirectory&) = delete;

  bool opened() const;
  const std::string& root() const { return root_; }
  int last_error() const { return last_error_; }

  // A host handle (>= 0) for the file at `path`.
  int open(std::string_view path, const HostOpenFlags& flags);
  int close(int handle);
  std::int64_t read(int handle, std::span<std::uint8_t> into);
  std::int64_t write(int handle, std::span<const std::uint8_t> from);
  // Moves to `position` bytes from the start: 0.
  int seek(int handle, std::uint32_t position);
  std::int64_t length(int handle);
  int remove(std::string_view path);
  int rename(std::string_view from, std::string_view to);
  // Runs `command` through the host's shell with the directory as its working
  // directory: the command's exit status.
  int run_command(std::string_view command);

 private:
  struct Native;
  std::string root_;
  std::unique_ptr<Native> native_;
  int last_error_ = 0;
};

// Splits a path the program gave into its components, refusing what could
// leave the directory: empty, absolute, ".." anywhere. "." components and
// repeated separators are dropped. False when refused. Backslashes count as
// separators too when `backslash_separates` (Windows).
bool split_confined_path(std::string_view path, bool backslash_separates, std::vector<std::string>& parts);

}  // namespace quillox

#endif
