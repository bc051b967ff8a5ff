// Serves the board over TCP on 127.0.0.1 or over a Unix socket, one client at a time.
// The board outlives connections: a 'Q' or the end of a connection closes only that one.
#pragma once
#include <string>

#include "board.h"

namespace qsim {

struct ListenAddress {
    bool unix_socket = false;
    int port = 0;          // TCP; 0 lets the system choose
    std::string path;      // Unix socket
};

// Open a listening socket; for TCP, `bound_port` receives the port actually bound.
// Returns the descriptor, or -1 with errno set.
int open_listener(const ListenAddress& address, int& bound_port);

// Accept clients one after another on `listener` until `stop_requested` turns true.
void serve_clients(Board& board, int listener, bool tcp, volatile const int& stop_requested);

// Listen, announce a chosen TCP port on the standard output, and serve until
// `stop_requested` turns true (SIGINT/SIGTERM). Returns a process exit status.
int serve_board(Board& board, const ListenAddress& address, volatile const int& stop_requested);

}  // namespace qsim
