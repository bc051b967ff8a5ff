#ifndef QUILLOX_PORT_STREAM_SOCKET_H
#define QUILLOX_PORT_STREAM_SOCKET_H

// A connected byte-stream socket, the platform's part of the remote_bitbang
// client. One implementation per platform, chosen by the build.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace quillox {

class StreamSocket {
 public:
  virtual ~StreamSocket() = default;
  // Sends all bytes; false when the connection failed.
  virtual bool send_all(std::string_view bytes) = 0;
  // What receive() returns besides a count of bytes.
  static constexpr long kClosed = 0;
  static constexpr long kFailed = -1;
  static constexpr long kTimedOut = -2;

  // Receives up to `size` bytes, waiting at most `timeout_ms` milliseconds for
  // the first (0: only what has already come): the count, kClosed when the peer
  // closed, kFailed on an error, kTimedOut when nothing came in time.
  virtual long receive(char* buffer, std::size_t size, int timeout_ms) = 0;
};

// Connects over TCP with Nagle's delay turned off (every block is one request).
// Null with `why` set when it fails.
std::unique_ptr<StreamSocket> connect_tcp(const std::string& host, const std::string& port, std::string& why);

// Connects to a Unix-domain stream socket.
std::unique_ptr<StreamSocket> connect_unix(const std::string& path, std::string& why);

}  // namespace quillox

#endif
