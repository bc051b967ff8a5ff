#include "server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bitbang_protocol.h"
#include "core_pacer.h"
#include "sim_log.h"

namespace qsim {

namespace {

// Owns one file descriptor.
struct FileDescriptor {
  int fd = -1;
  explicit FileDescriptor(int value = -1) : fd(value) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

constexpr std::size_t kReceiveBlock = 64 * 1024;

}  // namespace

int open_listener(const ListenAddress& address, int& bound_port) {
  bound_port = 0;
  if (address.unix_socket) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    if (address.path.size() >= sizeof(sa.sun_path)) {
      ::close(fd);
      errno = ENAMETOOLONG;
      return -1;
    }
    std::memcpy(sa.sun_path, address.path.c_str(), address.path.size() + 1);
    // A socket left by an earlier run is replaced; anything else at the path is kept and
    // refused.
    struct stat existing {};
    if (::lstat(address.path.c_str(), &existing) == 0) {
      if (!S_ISSOCK(existing.st_mode)) {
        ::close(fd);
        errno = EEXIST;
        return -1;
      }
      ::unlink(address.path.c_str());
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0 || ::listen(fd, 1) < 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(address.port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0 || ::listen(fd, 1) < 0) {
    ::close(fd);
    return -1;
  }
  socklen_t length = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &length);
  bound_port = ntohs(sa.sin_port);
  return fd;
}

namespace {

constexpr int kSendWaitMs = 200;  // how long a send waits for room before it looks at the stop flag

// A client that stops reading fills the socket buffer; the send then waits for
// room in short steps, so a stop request (SIGINT, SIGTERM) still ends the server.
bool send_all(int fd, const std::string& data, volatile const int& stop_requested) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    if (stop_requested) return false;
    pollfd p{fd, POLLOUT, 0};
    int ready = ::poll(&p, 1, kSendWaitMs);
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return false;
    }
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

void serve_clients(Board& board, int listener, bool tcp, volatile const int& stop_requested, std::uint64_t clock_hz) {
  CorePacer pacer(clock_hz, CorePacer::Clock::now());
  std::unique_ptr<FileDescriptor> client;
  std::vector<char> block(kReceiveBlock);
  std::string replies;
  while (!stop_requested) {
    int timeout = pacer.run(board, CorePacer::Clock::now());
    pollfd p{client ? client->fd : listener, POLLIN, 0};
    int n = ::poll(&p, 1, timeout);
    if (n < 0 && errno != EINTR) return;
    if (n <= 0) continue;
    if (!client) {
      int fd = ::accept(listener, nullptr, nullptr);
      if (fd < 0) continue;
      client = std::make_unique<FileDescriptor>(fd);
      if (tcp) {
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      }
      // A new client starts with the reset lines released: one that ended mid-pulse
      // must not leave the board held in reset.
      board.set_reset(false, false);
      log_event("client connected");
      continue;
    }
    ssize_t received = ::recv(client->fd, block.data(), block.size(), 0);
    if (received < 0 && errno == EINTR) continue;
    bool done = received <= 0;
    if (!done) {
      replies.clear();
      BitbangResult result = apply_bitbang(board, block.data(), static_cast<std::size_t>(received), replies);
      done = (!replies.empty() && !send_all(client->fd, replies, stop_requested)) || result.quit;
    }
    if (done) {
      client.reset();
      log_event("client disconnected");
    }
  }
}

int serve_board(Board& board, const ListenAddress& address, volatile const int& stop_requested,
                std::uint64_t clock_hz) {
  int bound_port = 0;
  FileDescriptor listener(open_listener(address, bound_port));
  if (listener.fd < 0) {
    if (address.unix_socket && errno == EEXIST) {
      std::fprintf(stderr, "quillox-sim: cannot listen: %s exists and is not a socket\n", address.path.c_str());
      return 1;
    }
    std::fprintf(stderr, "quillox-sim: cannot listen: %s\n", std::strerror(errno));
    return 1;
  }
  if (!address.unix_socket && address.port == 0) {
    std::printf("%d\n", bound_port);
    std::fflush(stdout);
  }
  serve_clients(board, listener.fd, !address.unix_socket, stop_requested, clock_hz);
  if (address.unix_socket) ::unlink(address.path.c_str());
  return 0;
}

}  // namespace qsim
