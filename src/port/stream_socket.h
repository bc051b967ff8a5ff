#ifndef QUILLOX_PORT_STREAM_SOCKET_H
#define QUILLOX_PORT_STREAM_SOCKET_H

// A connected byte-stream socket, the platform's part of the remote_bitbang
// client. One implementation per platform, chosen by the build. The socket
// never blocks: every send and receive waits at most the time it is given.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quillox {

class StreamSocket {
 public:
  virtual ~StreamSocket() = default;

  // What send_all() and receive() return besides a count of bytes.
  static constexpr long kClosed = 0;
  static constexpr long kFailed = -1;
  static constexpr long kTimedOut = -2;

  // Sends all of `bytes`, waiting at most `timeout_ms` milliseconds in all for
  // the peer to take them: the count sent (all of them), kFailed when the
  // connection failed, kTimedOut when the time ran out first.
  virtual long send_all(std::string_view bytes, int timeout_ms) = 0;

  // Receives up to `size` bytes, waiting at most `timeout_ms` milliseconds for
  // the first (0: only what has already come): the count, kClosed when the peer
  // closed, kFailed on an error, kTimedOut when nothing came in time.
  virtual long receive(char* buffer, std::size_t size, int timeout_ms) = 0;
};

// Connects over TCP with Nagle's delay turned off (every block is one request).
// The error says why it failed.
Expected<std::unique_ptr<StreamSocket>> connect_tcp(const std::string& host, const std::string& port);

// Connects to a Unix-domain stream socket.
Expected<std::unique_ptr<StreamSocket>> connect_unix(const std::string& path);

}  // namespace quillox

#endif
