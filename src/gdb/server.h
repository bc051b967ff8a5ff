#ifndef QUILLOX_GDB_SERVER_H
#define QUILLOX_GDB_SERVER_H

// The GDB remote protocol server: one client at a time on 127.0.0.1, back to
// listening after each detach or lost client, until the console asks to stop.

#include <functional>
#include <string>

#include "gdb/flash_loader.h"
#include "gdb/listener.h"
#include "gdb/target.h"
#include "session/session.h"

namespace quillox {

// Runs one quillox command line for `monitor`; its messages and shown data
// are what the server captures. 0 or -1.
using MonitorRunner = std::function<int(const std::string& line)>;

class GdbServer {
 public:
  GdbServer(Session& session, MonitorRunner monitor)
      : session_(session), target_(session.core), monitor_(std::move(monitor)) {}

  // Serves clients from `listener` until a stop is requested. Leaves no point
  // armed. 0, or -1 when accepting failed.
  int run(GdbListener& listener);

  // Serves one client until it detaches, kills, goes away or a stop is
  // requested. True when the server is to stop.
  bool serve_client(GdbConnection& connection);

  // The reply to one packet (payload unescaped) while the core is stopped;
  // resuming packets are not handled here. Empty: not supported.
  std::string handle(const std::string& packet);

 private:
  enum class After { Reply, Resume, Step, Detach, Kill };
  After classify(const std::string& packet, std::string& reply);
  std::string read_xfer(const std::string& document, const std::string& range);
  std::string monitor(const std::string& hex_command);
  std::string flash_packet(const std::string& packet);
  bool send(GdbConnection& connection, const std::string& payload);
  // Runs the core until it stops, the client interrupts, goes away or a stop
  // is requested. The stop reply is sent; true when the client is gone.
  bool run_until_stop(GdbConnection& connection, bool& stop_requested);
  void leave_core_clean(bool run_on);
  void log_packet(const char* direction, const std::string& payload);
  // Says (with -v) why a packet was refused.
  void log_refusal(const std::string& packet, const Error& error);
  // The stop reply for the last stop, with this signal.
  std::string stop_reply(int signal);

  Session& session_;
  GdbTarget target_;
  FlashLoader flash_{target_};
  MonitorRunner monitor_;
  GdbConnection* connection_ = nullptr;  // the client served now, for console output
  bool no_ack_ = false;
  std::string last_sent_;
  bool gone_ = false;
  bool client_swbreak_ = false;  // the client takes the swbreak and hwbreak stop reasons
  bool client_hwbreak_ = false;
};

}  // namespace quillox

#endif
