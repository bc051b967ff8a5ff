// The Winsock stream socket against a listening socket on the loopback
// interface, all in this one thread: a connect completes from the listen
// backlog, so no second thread or process is needed.

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "port/stream_socket.h"

namespace quillox {

namespace {

class StreamSocketWin32 : public ::testing::Test {
 protected:
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(listener_, INVALID_SOCKET);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener_, 1), 0);
    int length = sizeof address;
    ASSERT_EQ(getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port_ = std::to_string(ntohs(address.sin_port));
  }

  void TearDown() override {
    if (accepted_ != INVALID_SOCKET) closesocket(accepted_);
    if (listener_ != INVALID_SOCKET) closesocket(listener_);
    WSACleanup();
  }

  std::unique_ptr<StreamSocket> connect_and_accept() {
    Expected<std::unique_ptr<StreamSocket>> connected = connect_tcp("127.0.0.1", port_);
    EXPECT_TRUE(connected.is_ok()) << (connected ? "" : connected.error().message);
    std::unique_ptr<StreamSocket> client = connected ? std::move(*connected) : nullptr;
    accepted_ = accept(listener_, nullptr, nullptr);
    EXPECT_NE(accepted_, INVALID_SOCKET);
    return client;
  }

  // Reads exactly `count` bytes on the server side.
  std::string server_read(std::size_t count) {
    std::string bytes;
    char buffer[4096];
    while (bytes.size() < count) {
      int got = recv(accepted_, buffer, static_cast<int>(std::min(sizeof buffer, count - bytes.size())), 0);
      if (got <= 0) break;
      bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
  }

  SOCKET listener_ = INVALID_SOCKET;
  SOCKET accepted_ = INVALID_SOCKET;
  std::string port_;
};

TEST_F(StreamSocketWin32, BytesGoBothWaysUnchanged) {
  std::unique_ptr<StreamSocket> client = connect_and_accept();
  ASSERT_NE(client, nullptr);

  // Every byte value, CR and LF among them, more than one receive buffer's worth.
  std::string request;
  for (int i = 0; i < 20000; ++i) request += static_cast<char>(i * 7 & 0xFF);
  ASSERT_EQ(client->send_all(request, 5000), static_cast<long>(request.size()));
  EXPECT_EQ(server_read(request.size()), request);

  const std::string answer = "10\r\n\x00\xFF";
  ASSERT_EQ(send(accepted_, answer.data(), static_cast<int>(answer.size()), 0), static_cast<int>(answer.size()));
  std::string received;
  char buffer[64];
  while (received.size() < answer.size()) {
    long got = client->receive(buffer, sizeof buffer, 5000);
    ASSERT_GT(got, 0);
    received.append(buffer, static_cast<std::size_t>(got));
  }
  EXPECT_EQ(received, answer);
}

TEST_F(StreamSocketWin32, PeerCloseReadsAsEndAndSendingThenFails) {
  std::unique_ptr<StreamSocket> client = connect_and_accept();
  ASSERT_NE(client, nullptr);
  closesocket(accepted_);
  accepted_ = INVALID_SOCKET;

  char buffer[16];
  EXPECT_EQ(client->receive(buffer, sizeof buffer, 5000), 0);
  // The first send after the close may still be accepted locally; the peer's
  // reset makes a later one fail.
  bool failed = false;
  for (int i = 0; i < 50 && !failed; ++i) {
    failed = client->send_all(std::string(1024, 'R'), 5000) == StreamSocket::kFailed;
    Sleep(10);
  }
  EXPECT_TRUE(failed);
}

TEST_F(StreamSocketWin32, RefusedConnectionIsExplained) {
  // Nobody listens on the port once the listener is closed.
  closesocket(listener_);
  listener_ = INVALID_SOCKET;
  Expected<std::unique_ptr<StreamSocket>> connected = connect_tcp("127.0.0.1", port_);
  ASSERT_FALSE(connected);
  const std::string why = connected.error().message;
  EXPECT_EQ(why.rfind("Cannot connect to 127.0.0.1:" + port_ + ": ", 0), 0u) << why;
  EXPECT_GT(why.size(), ("Cannot connect to 127.0.0.1:" + port_ + ": ").size()) << "no reason given";
}

TEST_F(StreamSocketWin32, UnixSocketThatDoesNotExistFailsWithAReason) {
  Expected<std::unique_ptr<StreamSocket>> missing = connect_unix("C:\\no-such-dir\\quillox.sock");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message.rfind("Cannot connect to C:\\no-such-dir\\quillox.sock: ", 0), 0u)
      << missing.error().message;

  Expected<std::unique_ptr<StreamSocket>> long_path = connect_unix(std::string(200, 'x'));
  ASSERT_FALSE(long_path);
  EXPECT_NE(long_path.error().message.find("too long"), std::string::npos) << long_path.error().message;
}

}  // namespace

}  // namespace quillox
