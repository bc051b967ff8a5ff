#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "port/stream_socket.h"

namespace quillox {

namespace {

class PosixSocket final : public StreamSocket {
 public:
  explicit PosixSocket(int fd) : fd_(fd) {}
  ~PosixSocket() override { ::close(fd_); }
  PosixSocket(const PosixSocket&) = delete;
  PosixSocket& operator=(const PosixSocket&) = delete;

  bool send_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  long receive(char* buffer, std::size_t size, int timeout_ms) override {
    pollfd ready{fd_, POLLIN, 0};
    for (;;) {
      const int status = ::poll(&ready, 1, timeout_ms);
      if (status < 0 && errno == EINTR) continue;
      if (status < 0) return kFailed;
      if (status == 0) return kTimedOut;
      break;
    }
    for (;;) {
      ssize_t received = ::recv(fd_, buffer, size, MSG_DONTWAIT);
      if (received < 0 && errno == EINTR) continue;
      if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return kTimedOut;
      return received < 0 ? kFailed : static_cast<long>(received);
    }
  }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<StreamSocket> connect_tcp(const std::string& host, const std::string& port, std::string& why) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int status = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (status != 0) {
    why = "Cannot resolve " + host + ":" + port + ": " + ::gai_strerror(status);
    return nullptr;
  }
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
      return std::make_unique<PosixSocket>(fd);
    }
    last_error = errno;
    ::close(fd);
  }
  ::freeaddrinfo(found);
  why = "Cannot connect to " + host + ":" + port + ": " + std::strerror(last_error);
  return nullptr;
}

std::unique_ptr<StreamSocket> connect_unix(const std::string& path, std::string& why) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    why = "Cannot connect to " + path + ": the socket path is empty or too long";
    return nullptr;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) {
    why = "Cannot connect to " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    why = "Cannot connect to " + path + ": " + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<PosixSocket>(fd);
}

}  // namespace quillox
