#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "port/stream_socket.h"

namespace quillox {

namespace {

using Clock = std::chrono::steady_clock;

// Waits until `fd` is ready for `events` or `timeout_ms` passes: 1 ready, 0
// timed out, -1 failed.
int wait_for(int fd, short events, int timeout_ms) {
  pollfd ready{fd, events, 0};
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const int status = ::poll(&ready, 1, timeout_ms);
    if (status >= 0) return status > 0 ? 1 : 0;
    if (errno != EINTR) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    timeout_ms = left > 0 ? static_cast<int>(left) : 0;
  }
}

class PosixSocket final : public StreamSocket {
 public:
  explicit PosixSocket(int fd) : fd_(fd) {}
  ~PosixSocket() override { ::close(fd_); }
  PosixSocket(const PosixSocket&) = delete;
  PosixSocket& operator=(const PosixSocket&) = delete;

  long send_all(std::string_view bytes, int timeout_ms) override {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    const auto total = static_cast<long>(bytes.size());
    while (!bytes.empty()) {
      const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(sent));
        continue;
      }
      if (sent < 0 && errno == EINTR) continue;
      if (sent == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return kFailed;
      // The peer's window is full: wait for room, but never past the deadline.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return kTimedOut;
      const int ready = wait_for(fd_, POLLOUT, static_cast<int>(left));
      if (ready < 0) return kFailed;
      if (ready == 0) return kTimedOut;
    }
    return total;
  }

  long receive(char* buffer, std::size_t size, int timeout_ms) override {
    const int ready = wait_for(fd_, POLLIN, timeout_ms);
    if (ready < 0) return kFailed;
    if (ready == 0) return kTimedOut;
    for (;;) {
      const ssize_t received = ::recv(fd_, buffer, size, MSG_DONTWAIT);
      if (received < 0 && errno == EINTR) continue;
      if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return kTimedOut;
      return received < 0 ? kFailed : static_cast<long>(received);
    }
  }

 private:
  int fd_;
};

// The connected descriptor as a socket that never blocks.
std::unique_ptr<StreamSocket> make_socket(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  return std::make_unique<PosixSocket>(fd);
}

}  // namespace

Expected<std::unique_ptr<StreamSocket>> connect_tcp(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int status = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (status != 0) return adapter_error("Cannot resolve " + host + ":" + port + ": " + ::gai_strerror(status));
  int last_error = 0;
  for (addrinfo* candidate = found; candidate != nullptr; candidate = candidate->ai_next) {
    int fd = ::socket(candidate->ai_family, candidate->ai_socktype, candidate->ai_protocol);
    if (fd < 0) {
      last_error = errno;
      continue;
    }
    if (::connect(fd, candidate->ai_addr, candidate->ai_addrlen) == 0) {
      ::freeaddrinfo(found);
      int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      return make_socket(fd);
    }
    last_error = errno;
    ::close(fd);
  }
  ::freeaddrinfo(found);
  return adapter_error("Cannot connect to " + host + ":" + port + ": " + std::strerror(last_error));
}

Expected<std::unique_ptr<StreamSocket>> connect_unix(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    return adapter_error("Cannot connect to " + path + ": the socket path is empty or too long");
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return adapter_error("Cannot connect to " + path + ": " + std::strerror(errno));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    ::close(fd);
    return adapter_error("Cannot connect to " + path + ": " + std::strerror(error));
  }
  return make_socket(fd);
}

}  // namespace quillox
