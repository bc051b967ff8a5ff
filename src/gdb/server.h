#ifndef QUILLOX_GDB_SERVER_H
#define QUILLOX_GDB_SERVER_H

// The GDB remote protocol server: one client at a time on 127.0.0.1, back to
// listening after each detach or lost client, until the console asks to stop.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "gdb/flash_loader.h"
#include "gdb/listener.h"
#include "gdb/packet.h"
#include "gdb/target.h"
#include "semihosting/semihost.h"
#include "semihosting/swi_catch.h"
#include "session/session.h"

namespace quillox {

// Runs one quillox command line for `monitor`; its messages and shown data
// are what the server captures. 0 or -1.
using MonitorRunner = std::function<int(const std::string& line)>;

class GdbServer {
 public:
  GdbServer(Session& session, MonitorRunner monitor)
      : session_(session), target_(session.core, session.board), monitor_(std::move(monitor)) {}

  // Serves clients from `listener` until a stop is requested. Leaves no point
  // armed. When the board's link is lost the client's session ends, the link
  // is opened again and the next client is served. 0; -1 when accepting
  // failed; 3 (an adapter failure) when the link cannot be opened again.
  int run(GdbListener& listener);

  // Serves one client until it detaches, kills, goes away or a stop is
  // requested. True when the server is to stop.
  bool serve_client(GdbConnection& connection);

  // Open to every local user: `monitor` then runs no command that reads or
  // writes the host's files (LOAD, SAVE, FLASH, KIVOFLASH, BATCH, UPDATE).
  void set_open_to_other_users(bool open) { open_to_others_ = open; }

  // What `monitor semihosting enable` gives the program: its host directory
  // and whether it may run host commands.
  void set_semihosting_settings(const SemihostSettings& settings) { semihosting_settings_ = settings; }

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
  // An error reply: "E." and the text for a client that announced it reads
  // them (error-message+ in qSupported), a numbered error otherwise.
  std::string error(std::string_view text) const;
  // Hands the link's held writes and the buffered messages on, before any wait
  // on the client: what was queued (a resume, say) must not wait for it.
  void flush_before_wait();
  // Takes the client's bytes into `pending_`: what the last read held first,
  // then one more read. The result of that read (Data when bytes were already
  // pending).
  ReceiveResult take_events(GdbConnection& connection, int timeout_ms);
  // Runs the core until it stops, the client interrupts (also with the
  // interrupt byte already read along with the resuming packet), goes away or
  // a stop is requested. The stop reply is sent; true when the client is gone.
  bool run_until_stop(GdbConnection& connection, bool& stop_requested);
  // Z0/z0: software breakpoints counted per address (one per kind), so that
  // memory gets back its own contents whatever the order of removal.
  std::string software_breakpoint(bool insert, std::uint32_t address, std::uint32_t length);
  void leave_core_clean(bool run_on);
  // Whether the link to the board failed since last asked: then the client has
  // been sent an error reply and is to be let go.
  bool link_lost();
  void log_packet(const char* direction, const std::string& payload);
  // Says (with -v) why a packet was refused.
  void log_refusal(const std::string& packet, const Error& error);
  // The stop reply for the last stop, with this signal.
  std::string stop_reply(int signal);
  // monitor semihosting enable|disable|cmdline [words]: the reply.
  std::string semihosting_command(std::string_view word, const std::string& rest);
  void end_semihosting();
  // A stop at the SWI vector with semihosting on: the call is served (its
  // console output sent as O packets) and the core let run again, unless the
  // program exited (a W reply), a step ended, or it failed (a stop reply).
  enum class SemihostingStop { NoCall, Resumed, Replied };
  SemihostingStop serve_semihosting_stop(GdbConnection& connection);

  // The program's console as GDB shows it: output gathered for O packets, no input.
  class GdbConsole : public SemihostConsole {
   public:
    void write_output(std::string_view text) override { pending += text; }
    void write_error(std::string_view text) override { pending += text; }
    std::size_t read_input(std::span<std::uint8_t> /*into*/) override { return 0; }
    std::string pending;
  };

  Session& session_;
  GdbTarget target_;
  FlashLoader flash_{target_};
  MonitorRunner monitor_;
  GdbConnection* connection_ = nullptr;  // the client served now, for console output
  bool open_to_others_ = false;
  bool no_ack_ = false;
  bool error_text_ = false;
  // The client's byte stream, one reader per client, and the events read but
  // not yet acted on (the interrupt byte may arrive in the read that brought
  // the packet that let the core run).
  PacketReader reader_;
  std::deque<GdbEvent> pending_;
  std::string last_sent_;
  bool gone_ = false;
  struct SoftwareBreakpoint {
    std::uint32_t inserted_length = 0;  // the kind whose instruction is in memory
    std::set<std::uint32_t> kinds;      // the kinds GDB has asked for here
  };
  std::map<std::uint32_t, SoftwareBreakpoint> software_breakpoints_;
  std::uint64_t link_faults_seen_ = 0;
  bool link_lost_ = false;
  bool client_swbreak_ = false;  // the client takes the swbreak and hwbreak stop reasons
  bool client_hwbreak_ = false;
  SemihostSettings semihosting_settings_;
  GdbConsole semihosting_console_;
  std::unique_ptr<Semihost> semihost_;  // set while semihosting is on
  SwiCatch swi_{session_.core, session_.board};
};

}  // namespace quillox

#endif
