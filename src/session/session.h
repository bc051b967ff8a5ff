#ifndef QUILLOX_SESSION_SESSION_H
#define QUILLOX_SESSION_SESSION_H

// One debug session with one board: the board's description, the output channels, the cable over its
// port backend, the TAP, and the ARM debug core, each built on the one before.
// The program makes one per run; a test makes one over the in-memory port. A
// session outlives the opening and closing of its cable, so a server that
// serves several clients keeps its TAP state and register cache.

#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>

#include "arm/arm_core.h"
#include "base/result.h"
#include "board/board.h"
#include "output/output.h"
#include "port/adapter.h"
#include "port/cable.h"
#include "port/port_io.h"
#include "tap/tap.h"

namespace quillox {

// Where the board's ARM7TDMI sits on its chain, every other TAP in BYPASS;
// alone when the board has no ARM7TDMI TAP.
ChainPosition arm_position(const Board& board);

class Session {
 public:
  explicit Session(std::FILE* standard_output = stdout, std::FILE* standard_error = stderr)
      : out(standard_output, standard_error) {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Opens the cable on the adapter (see open_cable) and resets the TAP. The
  // error is an adapter failure saying why (or empty), never shown here.
  Status open(const AdapterSpec& adapter);
  // The same for an adapter value still to be read (see parse_adapter).
  Status open(std::string_view adapter);
  // The same on a given parallel port, at the base the name chooses.
  Status open_on(std::unique_ptr<PortIo> port, std::string_view adapter);

  // After the link to the board was lost: closes the cable, opens the adapter
  // last opened with open() again, resets the TAP, checks a named board's
  // chain, and lets the core count as unknown (a board that came back may have
  // been reset). An adapter-class error when that fails, or when the session
  // was opened on a given port, which cannot be opened again.
  Status reconnect();

  // For a board that says to connect under reset: holds nSRST, arms the halt
  // while the system is held (the TAP still works unless nSRST pulls nTRST;
  // then right after the release), releases it, and waits for the core to stop
  // at its first instruction with its registers read. The firmware never runs
  // (or only for the moment nSRST pulling nTRST leaves it) before the tool is
  // in charge. A command error when the core does not stop.
  Status connect_under_reset();

  // Takes the board the user named: its chain places the ARM7TDMI's TAP among
  // the others (see arm_position).
  void use_board(Board chosen);

  // Waits on the wall clock. Everything written so far goes out first: the held
  // port writes (a reset pulse must really be on the wire while the program
  // waits) and the buffered trace.
  void sleep_ms(unsigned milliseconds);

  // Releases the reset line and ends the session with the port; then hands
  // the buffered output to the operating system.
  void close();

  // What the tool knows of the board: the simulated board unless -b named another.
  Board board = simulated_board();
  Output out;
  Cable cable;
  Tap tap{cable, out};
  ArmCore core{tap};

 private:
  std::optional<AdapterSpec> reopenable_;  // what open() opened, for reconnect()
};

}  // namespace quillox

#endif
