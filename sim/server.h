// Serves the board over TCP on 127.0.0.1 or over a Unix socket, one client at a time.
// The board outlives connections: a 'Q' or the end of a connection closes only that one.
// One thread: between protocol bytes the core runs for the time that has passed, in short
// slices (core_pacer.h), whether or not a client is connected; an idle core (debug state,
// still, or on a branch to itself) leaves the thread blocked in poll().
#pragma once
#include <cstdint>
#include <string>

#include "board.h"

namespace qsim {

// The default core clock: an ARM7TDMI board's, in the tens of MHz.
constexpr std::uint64_t kDefaultClockHz = 20'000'000;

struct ListenAddress {
  bool unix_socket = false;
  int port = 0;      // TCP; 0 lets the system choose
  std::string path;  // Unix socket
};

// Open a listening socket; for TCP, `bound_port` receives the port actually bound.
// Returns the descriptor, or -1 with errno set.
int open_listener(const ListenAddress& address, int& bound_port);

// Accept clients one after another on `listener` until `stop_requested` turns true.
// The core runs at `clock_hz` clocks per second; 0 runs it as fast as the host allows.
void serve_clients(Board& board, int listener, bool tcp, volatile const int& stop_requested,
                   std::uint64_t clock_hz = kDefaultClockHz);

// Listen, announce a chosen TCP port on the standard output, and serve until
// `stop_requested` turns true (SIGINT/SIGTERM). Returns a process exit status.
int serve_board(Board& board, const ListenAddress& address, volatile const int& stop_requested,
                std::uint64_t clock_hz = kDefaultClockHz);

}  // namespace qsim
