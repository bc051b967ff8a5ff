#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "semihosting/host_directory.h"

namespace quillox {

namespace {

// A descriptor closed when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// A symbolic link met with O_NOFOLLOW: ELOOP, or ENOTDIR when a directory was
// asked for.
bool refused_link(int error) { return error == ELOOP || error == EMLINK; }

}  // namespace

int confinement_error() { return EACCES; }

struct HostDirectory::Native {
  int root = -1;
  int open_error = 0;
};

HostDirectory::HostDirectory(const std::string& root) : root_(root), native_(std::make_unique<Native>()) {
  const std::string path = root.empty() ? "." : root;
  native_->root = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (native_->root < 0) native_->open_error = errno;
  last_error_ = native_->open_error;
}

HostDirectory::~HostDirectory() {
  if (native_->root >= 0) ::close(native_->root);
}

bool HostDirectory::opened() const { return native_->root >= 0; }

namespace {

// Walks the directories of `parts` (all but the last) from `root`, never
// through a symbolic link: the directory that holds the last part, or -1 with
// errno set.
int open_parent(int root, const std::vector<std::string>& parts) {
  Descriptor current(::dup(root));
  if (current.get() < 0) return -1;
  for (std::size_t k = 0; k + 1 < parts.size(); ++k) {
    const int next = ::openat(current.get(), parts[k].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      // A link where a directory was expected shows as ENOTDIR or ELOOP.
      struct stat link_status {};
      if (errno == ENOTDIR && ::fstatat(current.get(), parts[k].c_str(), &link_status, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(link_status.st_mode)) {
        errno = ELOOP;
      }
      return -1;
    }
    current.reset(next);
  }
  return current.release();
}

}  // namespace

int HostDirectory::open(std::string_view path, const HostOpenFlags& flags) {
  std::vector<std::string> parts;
  if (!opened()) {
    last_error_ = native_->open_error;
    return -1;
  }
  if (!split_confined_path(path, false, parts)) {
    last_error_ = confinement_error();
    return -1;
  }
  Descriptor parent(open_parent(native_->root, parts));
  if (parent.get() < 0) {
    last_error_ = refused_link(errno) ? confinement_error() : errno;
    return -1;
  }
  int mode = flags.read && flags.write ? O_RDWR : flags.write ? O_WRONLY : O_RDONLY;
  if (flags.create) mode |= O_CREAT;
  if (flags.truncate) mode |= O_TRUNC;
  if (flags.append) mode |= O_APPEND;
  // O_NONBLOCK: a FIFO in the directory must not hang the open.
  const int fd = ::openat(parent.get(), parts.back().c_str(), mode | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) {
    last_error_ = refused_link(errno) ? confinement_error() : errno;
    return -1;
  }
  Descriptor file(fd);
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    last_error_ = errno;
    return -1;
  }
  // Plain files only: a directory, device or FIFO is no file to read or write.
  if (!S_ISREG(status.st_mode)) {
    last_error_ = S_ISDIR(status.st_mode) ? EISDIR : EACCES;
    return -1;
  }
  const int blocking = ::fcntl(fd, F_GETFL);
  if (blocking >= 0) ::fcntl(fd, F_SETFL, blocking & ~O_NONBLOCK);
  return file.release();
}

int HostDirectory::close(int handle) {
  if (::close(handle) == 0) return 0;
  last_error_ = errno;
  return -1;
}

std::int64_t HostDirectory::read(int handle, std::span<std::uint8_t> into) {
  std::size_t done = 0;
  while (done < into.size()) {
    const ssize_t got = ::read(handle, into.data() + done, into.size() - done);
    if (got < 0 && errno == EINTR) continue;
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
    const ssize_t put = ::write(handle, from.data() + done, from.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      last_error_ = put < 0 ? errno : EIO;
      return done == 0 ? -1 : static_cast<std::int64_t>(done);
    }
    done += static_cast<std::size_t>(put);
  }
  return static_cast<std::int64_t>(done);
}

int HostDirectory::seek(int handle, std::uint32_t position) {
  if (::lseek(handle, static_cast<off_t>(position), SEEK_SET) >= 0) return 0;
  last_error_ = errno;
  return -1;
}

std::int64_t HostDirectory::length(int handle) {
  struct stat status {};
  if (::fstat(handle, &status) == 0) return static_cast<std::int64_t>(status.st_size);
  last_error_ = errno;
  return -1;
}

int HostDirectory::remove(std::string_view path) {
  std::vector<std::string> parts;
  if (!opened()) {
    last_error_ = native_->open_error;
    return -1;
  }
  if (!split_confined_path(path, false, parts)) {
    last_error_ = confinement_error();
    return -1;
  }
  Descriptor parent(open_parent(native_->root, parts));
  // unlinkat removes a link itself, never what it points to.
  if (parent.get() < 0 || ::unlinkat(parent.get(), parts.back().c_str(), 0) != 0) {
    last_error_ = refused_link(errno) ? confinement_error() : errno;
    return -1;
  }
  return 0;
}

int HostDirectory::rename(std::string_view from, std::string_view to) {
  std::vector<std::string> from_parts;
  std::vector<std::string> to_parts;
  if (!opened()) {
    last_error_ = native_->open_error;
    return -1;
  }
  if (!split_confined_path(from, false, from_parts) || !split_confined_path(to, false, to_parts)) {
    last_error_ = confinement_error();
    return -1;
  }
  Descriptor from_parent(open_parent(native_->root, from_parts));
  if (from_parent.get() < 0) {
    last_error_ = refused_link(errno) ? confinement_error() : errno;
    return -1;
  }
  Descriptor to_parent(open_parent(native_->root, to_parts));
  if (to_parent.get() < 0 ||
      ::renameat(from_parent.get(), from_parts.back().c_str(), to_parent.get(), to_parts.back().c_str()) != 0) {
    last_error_ = refused_link(errno) ? confinement_error() : errno;
    return -1;
  }
  return 0;
}

int HostDirectory::run_command(std::string_view command) {
  if (!opened()) {
    last_error_ = native_->open_error;
    return -1;
  }
  const std::string text(command);
  const pid_t child = ::fork();
  if (child < 0) {
    last_error_ = errno;
    return -1;
  }
  if (child == 0) {
    if (::fchdir(native_->root) != 0) ::_exit(127);
    ::execl("/bin/sh", "sh", "-c", text.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      last_error_ = errno;
      return -1;
    }
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace quillox
