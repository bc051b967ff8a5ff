// The remote_bitbang client's socket on Windows: Winsock 2. TCP, and Unix-domain
// stream sockets where the system has them (Windows 10 1803 and later).

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <afunix.h>
#include <windows.h>
// clang-format on

#include <chrono>
#include <climits>
#include <cstring>

#include "port/stream_socket.h"

namespace quillox {

namespace {

// Winsock must be started before the first socket call of the process and is
// stopped once at exit.
class WinsockSession {
 public:
  WinsockSession() {
    WSADATA data;
    status_ = WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~WinsockSession() {
    if (status_ == 0) WSACleanup();
  }
  WinsockSession(const WinsockSession&) = delete;
  WinsockSession& operator=(const WinsockSession&) = delete;
  int status() const { return status_; }

 private:
  int status_ = 0;
};

// 0 when Winsock is up, else its start-up error.
int winsock_status() {
  static WinsockSession session;
  return session.status();
}

// The system's text for a Winsock error code, without the trailing line end.
std::string error_text(int code) {
  char buffer[512] = {};
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                static_cast<DWORD>(code), 0, buffer, sizeof buffer, nullptr);
  std::string text(buffer, length);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  if (text.empty()) text = "error " + std::to_string(code);
  return text;
}

using Clock = std::chrono::steady_clock;

// Waits until `socket` is readable (or writable) or `timeout_ms` passes: 1
// ready, 0 timed out, -1 failed.
int wait_for(SOCKET socket, bool writable, int timeout_ms) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(socket, &set);
  timeval limit{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  const int status =
      writable ? ::select(0, nullptr, &set, nullptr, &limit) : ::select(0, &set, nullptr, nullptr, &limit);
  if (status == SOCKET_ERROR) return -1;
  return status > 0 ? 1 : 0;
}

class WinsockSocket final : public StreamSocket {
 public:
  explicit WinsockSocket(SOCKET socket) : socket_(socket) {
    // Never blocking: every wait is a select() with its time limit.
    u_long on = 1;
    // FIONBIO is an unsigned code that the API takes as a long: the bits are what count.
    ioctlsocket(socket_, static_cast<long>(static_cast<unsigned long>(FIONBIO)), &on);
  }
  ~WinsockSocket() override { closesocket(socket_); }
  WinsockSocket(const WinsockSocket&) = delete;
  WinsockSocket& operator=(const WinsockSocket&) = delete;

  long send_all(std::string_view bytes, int timeout_ms) override {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    const auto total = static_cast<long>(bytes.size());
    while (!bytes.empty()) {
      int chunk = bytes.size() > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(bytes.size());
      int sent = ::send(socket_, bytes.data(), chunk, 0);
      if (sent > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(sent));
        continue;
      }
      const int error = sent == SOCKET_ERROR ? WSAGetLastError() : 0;
      if (error == WSAEINTR) continue;
      if (error != WSAEWOULDBLOCK) return kFailed;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return kTimedOut;
      const int ready = wait_for(socket_, true, static_cast<int>(left));
      if (ready < 0) return kFailed;
      if (ready == 0) return kTimedOut;
    }
    return total;
  }

  long receive(char* buffer, std::size_t size, int timeout_ms) override {
    const int ready = wait_for(socket_, false, timeout_ms);
    if (ready < 0) return kFailed;
    if (ready == 0) return kTimedOut;
    int chunk = size > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
    for (;;) {
      int received = ::recv(socket_, buffer, chunk, 0);
      if (received != SOCKET_ERROR) return static_cast<long>(received);
      const int error = WSAGetLastError();
      if (error == WSAEINTR) continue;
      return error == WSAEWOULDBLOCK ? kTimedOut : kFailed;
    }
  }

 private:
  SOCKET socket_;
};

}  // namespace

Expected<std::unique_ptr<StreamSocket>> connect_tcp(const std::string& host, const std::string& port) {
  if (int status = winsock_status(); status != 0) {
    return adapter_error("Cannot connect to " + host + ":" + port + ": Winsock did not start: " + error_text(status));
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  if (int status = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); status != 0) {
    return adapter_error("Cannot resolve " + host + ":" + port + ": " + error_text(status));
  }
  int last_error = 0;
  for (addrinfo* candidate = found; candidate != nullptr; candidate = candidate->ai_next) {
    SOCKET socket = ::socket(candidate->ai_family, candidate->ai_socktype, candidate->ai_protocol);
    if (socket == INVALID_SOCKET) {
      last_error = WSAGetLastError();
      continue;
    }
    if (::connect(socket, candidate->ai_addr, static_cast<int>(candidate->ai_addrlen)) == 0) {
      ::freeaddrinfo(found);
      // Every block is one request that waits for its answers: no Nagle delay.
      BOOL on = TRUE;
      ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
      return std::unique_ptr<StreamSocket>(std::make_unique<WinsockSocket>(socket));
    }
    last_error = WSAGetLastError();
    closesocket(socket);
  }
  ::freeaddrinfo(found);
  return adapter_error("Cannot connect to " + host + ":" + port + ": " + error_text(last_error));
}

Expected<std::unique_ptr<StreamSocket>> connect_unix(const std::string& path) {
  if (int status = winsock_status(); status != 0) {
    return adapter_error("Cannot connect to " + path + ": Winsock did not start: " + error_text(status));
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    return adapter_error("Cannot connect to " + path + ": the socket path is empty or too long");
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  SOCKET socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (socket == INVALID_SOCKET) {
    int error = WSAGetLastError();
    // Windows before 10 (1803) has no Unix-domain sockets.
    if (error == WSAEAFNOSUPPORT || error == WSAEPROTONOSUPPORT || error == WSAESOCKTNOSUPPORT) {
      return adapter_error("Cannot connect to " + path +
                           ": Unix-domain sockets are not supported on this system; use tcp:HOST:PORT");
    }
    return adapter_error("Cannot connect to " + path + ": " + error_text(error));
  }
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const std::string why = "Cannot connect to " + path + ": " + error_text(WSAGetLastError());
    closesocket(socket);
    return adapter_error(why);
  }
  return std::unique_ptr<StreamSocket>(std::make_unique<WinsockSocket>(socket));
}

}  // namespace quillox
