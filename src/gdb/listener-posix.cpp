#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "gdb/listener.h"

namespace quillox {

namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// SIGINT and SIGTERM blocked and read from a signal descriptor for as long as
// this lives; the earlier mask comes back after.
class StopSignals {
 public:
  StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, &old_mask_);
    fd_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  }
  ~StopSignals() {
    if (fd_ >= 0) ::close(fd_);
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  int fd() const { return fd_; }
  // Reads pending signals; true once one has come.
  bool check() {
    signalfd_siginfo info;
    while (fd_ >= 0 && ::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) requested_ = true;
    return requested_;
  }

 private:
  sigset_t old_mask_;
  int fd_ = -1;
  bool requested_ = false;
};

class PosixConnection : public GdbConnection {
 public:
  PosixConnection(int fd, StopSignals& signals) : fd_(fd), signals_(signals) {}

  bool send_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  ReceiveResult receive(std::string& bytes, int timeout_ms) override {
    std::array<pollfd, 2> fds{{{fd_.get(), POLLIN, 0}, {signals_.fd(), POLLIN, 0}}};
    const int ready = ::poll(fds.data(), fds.size(), timeout_ms);
    if (signals_.check()) return ReceiveResult::StopRequested;
    if (ready < 0) return errno == EINTR ? ReceiveResult::Timeout : ReceiveResult::Closed;
    if (ready == 0 || (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) return ReceiveResult::Timeout;
    std::array<char, 1 << 16> buffer;
    const ssize_t got = ::recv(fd_.get(), buffer.data(), buffer.size(), 0);
    if (got <= 0) return ReceiveResult::Closed;
    bytes.append(buffer.data(), static_cast<std::size_t>(got));
    return ReceiveResult::Data;
  }

 private:
  FileDescriptor fd_;
  StopSignals& signals_;
};

class PosixListener : public GdbListener {
 public:
  PosixListener(int fd, int port) : fd_(fd), port_(port) {}

  int port() const override { return port_; }
  bool stop_requested() override { return signals_.check(); }

  std::unique_ptr<GdbConnection> accept(std::string& why) override {
    for (;;) {
      std::array<pollfd, 2> fds{{{fd_.get(), POLLIN, 0}, {signals_.fd(), POLLIN, 0}}};
      const int ready = ::poll(fds.data(), fds.size(), -1);
      if (signals_.check()) return nullptr;
      if (ready < 0) {
        if (errno == EINTR) continue;
        why = std::strerror(errno);
        return nullptr;
      }
      if ((fds[0].revents & POLLIN) == 0) continue;
      const int client = ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
        why = std::strerror(errno);
        return nullptr;
      }
      const int one = 1;
      ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return std::make_unique<PosixConnection>(client, signals_);
    }
  }

 private:
  FileDescriptor fd_;
  int port_;
  StopSignals signals_;
};

}  // namespace

std::unique_ptr<GdbListener> listen_gdb(int port, std::string& why) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    why = std::strerror(errno);
    return nullptr;
  }
  FileDescriptor owner(fd);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0) {
    why = std::strerror(errno);
    return nullptr;
  }
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  const int bound_port = ntohs(address.sin_port);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return std::make_unique<PosixListener>(owner.release(), bound_port);
}

}  // namespace quillox
