#ifndef QUILLOX_GDB_LISTENER_H
#define QUILLOX_GDB_LISTENER_H

// The platform's part of the GDB server: a TCP listener on 127.0.0.1 or a
// Unix socket, the connection of one client, who may connect, and the
// console's request to stop (SIGINT, SIGTERM, Ctrl-C) seen while waiting. One
// implementation per platform.
//
// Who may connect: the server reads and writes the board and, through
// `monitor`, files with its owner's rights, so by default only its owner (the
// user who runs it, and root) is served. On Linux a TCP client's owner is the
// uid of its socket in the kernel's table of TCP connections; a Unix socket
// client's comes with the connection, and the socket itself is mode 0600 in
// a directory only its owner may write. Open to every local user, nothing is
// checked (Windows cannot tell, and always is).

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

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

// Where the server listens and for whom.
struct GdbEndpoint {
  // A TCP port on 127.0.0.1 (0 picks a free one), or a Unix socket's path.
  int port = 0;
  std::string unix_path;
  // Every local user, not only the owner.
  bool any_local_user = false;
};

// Told of each client refused (who it was and why), for the server's log.
using RefusalLog = std::function<void(const std::string& what)>;

class GdbListener {
 public:
  virtual ~GdbListener() = default;
  // The port listened on (the one picked when 0 was asked for); 0 for a Unix socket.
  virtual int port() const = 0;
  // Waits for the next client: null when a stop was requested; an Error
  // saying why when accepting failed.
  virtual Expected<std::unique_ptr<GdbConnection>> accept() = 0;
  // Whether a stop has been requested since the listener was made.
  virtual bool stop_requested() = 0;
};

// Listens on 127.0.0.1:port or on the Unix socket (made afresh; a stale socket
// there is replaced, any other file is refused). Clients the endpoint does not
// admit are closed at once and told to `refused`. From here until the listener
// is destroyed, SIGINT and SIGTERM (Ctrl-C and the console's close on Windows)
// no longer end the program: they are a stop request. An Error saying why on failure.
Expected<std::unique_ptr<GdbListener>> listen_gdb(const GdbEndpoint& endpoint, RefusalLog refused);

}  // namespace quillox

#endif
