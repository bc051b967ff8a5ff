#ifndef QUILLOX_GDB_LISTENER_H
#define QUILLOX_GDB_LISTENER_H

// The platform's part of the GDB server: a TCP listener on 127.0.0.1, the
// connection of one client, and the console's request to stop (SIGINT,
// SIGTERM, Ctrl-C) seen while waiting. One implementation per platform.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace quillox {

enum class ReceiveResult { Data, Timeout, Closed, StopRequested };

class GdbConnection {
 public:
  virtual ~GdbConnection() = default;
  // Sends all bytes; false when the connection failed.
  virtual bool send_all(std::string_view bytes) = 0;
  // Waits up to timeout_ms (negative: without limit) for bytes and appends
  // what came to `bytes`.
  virtual ReceiveResult receive(std::string& bytes, int timeout_ms) = 0;
};

class GdbListener {
 public:
  virtual ~GdbListener() = default;
  // The port listened on (the one picked when 0 was asked for).
  virtual int port() const = 0;
  // Waits for the next client; null when a stop was requested (or accepting
  // failed, with `why` set).
  virtual std::unique_ptr<GdbConnection> accept(std::string& why) = 0;
  // Whether a stop has been requested since the listener was made.
  virtual bool stop_requested() = 0;
};

// Listens on 127.0.0.1:port (0 picks a free port). From here until the listener
// is destroyed, SIGINT and SIGTERM (Ctrl-C and the console's close on Windows)
// no longer end the program: they are a stop request. Null with `why` set on failure.
std::unique_ptr<GdbListener> listen_gdb(int port, std::string& why);

}  // namespace quillox

#endif
