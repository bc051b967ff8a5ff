#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <array>
#include <atomic>

#include "gdb/listener.h"

namespace quillox {

namespace {

// The console's Ctrl-C and close arrive on a thread of their own; the handler
// can only leave a flag for the server to see.
std::atomic<bool>& stop_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}

BOOL WINAPI on_console_event(DWORD) {
  stop_flag() = true;
  return TRUE;
}

constexpr int kStopCheckMs = 100;

bool wait_readable(SOCKET socket, int timeout_ms) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(socket, &set);
  timeval limit{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  return ::select(0, &set, nullptr, nullptr, &limit) > 0;
}

class WinConnection : public GdbConnection {
 public:
  explicit WinConnection(SOCKET socket) : socket_(socket) {}
  ~WinConnection() override { ::closesocket(socket_); }

  bool send_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      const int sent = ::send(socket_, bytes.data(), static_cast<int>(bytes.size()), 0);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  ReceiveResult receive(std::string& bytes, int timeout_ms) override {
    for (int waited = 0; timeout_ms < 0 || waited <= timeout_ms; waited += kStopCheckMs) {
      if (stop_flag()) return ReceiveResult::StopRequested;
      const int slice = timeout_ms < 0 ? kStopCheckMs : (timeout_ms < kStopCheckMs ? timeout_ms : kStopCheckMs);
      if (!wait_readable(socket_, slice)) {
        if (timeout_ms >= 0 && timeout_ms < kStopCheckMs) return ReceiveResult::Timeout;
        continue;
      }
      std::array<char, 1 << 16> buffer;
      const int got = ::recv(socket_, buffer.data(), static_cast<int>(buffer.size()), 0);
      if (got <= 0) return ReceiveResult::Closed;
      bytes.append(buffer.data(), static_cast<std::size_t>(got));
      return ReceiveResult::Data;
    }
    return ReceiveResult::Timeout;
  }

 private:
  SOCKET socket_;
};

class WinListener : public GdbListener {
 public:
  WinListener(SOCKET socket, int port) : socket_(socket), port_(port) {
    stop_flag() = false;
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
  }
  ~WinListener() override {
    ::SetConsoleCtrlHandler(on_console_event, FALSE);
    ::closesocket(socket_);
    ::WSACleanup();
  }

  int port() const override { return port_; }
  bool stop_requested() override { return stop_flag(); }

  Expected<std::unique_ptr<GdbConnection>> accept() override {
    while (!stop_flag()) {
      if (!wait_readable(socket_, kStopCheckMs)) continue;
      const SOCKET client = ::accept(socket_, nullptr, nullptr);
      if (client == INVALID_SOCKET) return command_error("accept failed");
      const BOOL one = TRUE;
      ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
      return std::unique_ptr<GdbConnection>(std::make_unique<WinConnection>(client));
    }
    return std::unique_ptr<GdbConnection>();
  }

 private:
  SOCKET socket_;
  int port_;
};

}  // namespace

// Windows tells a server nothing of a loopback client's user: the listener is
// open to every local user, as the manual page says. No Unix socket here.
Expected<std::unique_ptr<GdbListener>> listen_gdb(const GdbEndpoint& endpoint, RefusalLog /*refused*/) {
  if (!endpoint.unix_path.empty()) return command_error("Unix sockets are not supported on Windows");
  const int port = endpoint.port;
  WSADATA data;
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return command_error("WSAStartup failed");
  const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (socket == INVALID_SOCKET) {
    ::WSACleanup();
    return command_error("socket failed");
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(socket, 1) != 0) {
    ::closesocket(socket);
    ::WSACleanup();
    return command_error("cannot bind or listen");
  }
  int length = sizeof address;
  ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
  return std::unique_ptr<GdbListener>(std::make_unique<WinListener>(socket, ntohs(address.sin_port)));
}

}  // namespace quillox
