#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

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

// The owner of the client's end of a TCP connection on this machine: the
// kernel's table of TCP sockets lists it with the local and remote addresses
// the other way round from ours (addresses as the kernel prints them: the
// address word as stored, the port as a number).
std::optional<uid_t> tcp_peer_uid(int fd) {
  sockaddr_in local{};
  sockaddr_in peer{};
  socklen_t length = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return std::nullopt;
  length = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return std::nullopt;
  char client_end[32];
  char server_end[32];
  std::snprintf(client_end, sizeof client_end, "%08X:%04X", static_cast<unsigned>(peer.sin_addr.s_addr),
                static_cast<unsigned>(ntohs(peer.sin_port)));
  std::snprintf(server_end, sizeof server_end, "%08X:%04X", static_cast<unsigned>(local.sin_addr.s_addr),
                static_cast<unsigned>(ntohs(local.sin_port)));
  std::FILE* table = std::fopen("/proc/net/tcp", "r");
  if (table == nullptr) return std::nullopt;
  std::optional<uid_t> owner;
  std::array<char, 512> line;
  while (std::fgets(line.data(), static_cast<int>(line.size()), table) != nullptr) {
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
    char local_address[64];
    char remote_address[64];
    unsigned long uid = 0;
    if (std::sscanf(line.data(), " %*s %63s %63s %*s %*s %*s %*s %lu", local_address, remote_address, &uid) == 3 &&
        std::strcmp(local_address, client_end) == 0 && std::strcmp(remote_address, server_end) == 0) {
      owner = static_cast<uid_t>(uid);
      break;
    }
  }
  std::fclose(table);
  return owner;
}

std::optional<uid_t> unix_peer_uid(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return std::nullopt;
  return credentials.uid;
}

class PosixListener : public GdbListener {
 public:
  PosixListener(int fd, int port, const GdbEndpoint& endpoint, RefusalLog refused)
      : fd_(fd), port_(port), endpoint_(endpoint), refused_(std::move(refused)) {}
  ~PosixListener() override {
    if (!endpoint_.unix_path.empty()) ::unlink(endpoint_.unix_path.c_str());
  }
  PosixListener(const PosixListener&) = delete;
  PosixListener& operator=(const PosixListener&) = delete;

  int port() const override { return port_; }
  bool stop_requested() override { return signals_.check(); }

  Expected<std::unique_ptr<GdbConnection>> accept() override {
    for (;;) {
      std::array<pollfd, 2> fds{{{fd_.get(), POLLIN, 0}, {signals_.fd(), POLLIN, 0}}};
      const int ready = ::poll(fds.data(), fds.size(), -1);
      if (signals_.check()) return std::unique_ptr<GdbConnection>();
      if (ready < 0) {
        if (errno == EINTR) continue;
        return command_error(std::strerror(errno));
      }
      if ((fds[0].revents & POLLIN) == 0) continue;
      const int client = ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
        return command_error(std::strerror(errno));
      }
      FileDescriptor connection(client);
      if (!admitted(client)) continue;  // closed unanswered
      if (endpoint_.unix_path.empty()) {
        const int one = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      }
      return std::unique_ptr<GdbConnection>(std::make_unique<PosixConnection>(connection.release(), signals_));
    }
  }

 private:
  bool admitted(int client) {
    if (endpoint_.any_local_user) return true;
    const std::optional<uid_t> owner = endpoint_.unix_path.empty() ? tcp_peer_uid(client) : unix_peer_uid(client);
    if (owner && (*owner == ::getuid() || *owner == 0)) return true;
    if (refused_) {
      refused_(owner ? "GDB client of user " + std::to_string(*owner) + " refused: only user " +
                           std::to_string(::getuid()) + " may connect"
                     : std::string("GDB client refused: its user cannot be told"));
    }
    return false;
  }

  FileDescriptor fd_;
  int port_;
  GdbEndpoint endpoint_;
  RefusalLog refused_;
  StopSignals signals_;
};

// A Unix socket's directory must be one only its owner can change, or another
// user could put a socket of their own in its place.
Status private_directory(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct stat info {};
  if (::stat(directory.c_str(), &info) != 0) return command_error(directory + ": " + std::strerror(errno));
  if ((info.st_uid != ::getuid() && info.st_uid != 0) || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return command_error("the directory " + directory + " may be written by other users");
  }
  return {};
}

Expected<std::unique_ptr<GdbListener>> listen_unix(const GdbEndpoint& endpoint, RefusalLog refused) {
  const std::string& path = endpoint.unix_path;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    return command_error("the socket path is empty or too long");
  }
  if (!endpoint.any_local_user) {
    if (Status private_place = private_directory(path); !private_place) return private_place.take_error();
  }
  struct stat existing {};
  if (::lstat(path.c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode)) return command_error(path + " exists and is not a socket");
    ::unlink(path.c_str());  // a socket left by a server that ended without cleaning up
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return command_error(std::strerror(errno));
  FileDescriptor owner(fd);
  std::memcpy(address.sun_path, path.data(), path.size());
  // The socket is made with no rights for others: no moment where it is open.
  const mode_t old_mask = ::umask(endpoint.any_local_user ? 0111 : 0177);
  const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  ::umask(old_mask);
  if (bound != 0 || ::listen(fd, 1) != 0) return command_error(std::strerror(errno));
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return std::unique_ptr<GdbListener>(
      std::make_unique<PosixListener>(owner.release(), 0, endpoint, std::move(refused)));
}

}  // namespace

Expected<std::unique_ptr<GdbListener>> listen_gdb(const GdbEndpoint& endpoint, RefusalLog refused) {
  if (!endpoint.unix_path.empty()) return listen_unix(endpoint, std::move(refused));
  const int port = endpoint.port;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return command_error(std::strerror(errno));
  FileDescriptor owner(fd);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0) {
    return command_error(std::strerror(errno));
  }
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  const int bound_port = ntohs(address.sin_port);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return std::unique_ptr<GdbListener>(
      std::make_unique<PosixListener>(owner.release(), bound_port, endpoint, std::move(refused)));
}

}  // namespace quillox
