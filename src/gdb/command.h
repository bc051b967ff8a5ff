#ifndef QUILLOX_GDB_COMMAND_H
#define QUILLOX_GDB_COMMAND_H

// GDB [port | unix:PATH] [ANY-LOCAL]: serves the GDB remote protocol on
// 127.0.0.1:port (3333 when none is given; 0 picks a free port) or on a Unix
// socket at PATH, until SIGINT or SIGTERM. Only the user who runs it (and
// root) is served unless ANY-LOCAL opens it to every local user; then
// `monitor` runs no command that reads or writes the host's files. "Listening
// for GDB on port N" (or "on unix:PATH") on the standard error stream once
// listening; a refused client is one line there. The per-bit trace is not
// written meanwhile; with -v each packet is one line on the standard error
// stream. Success, or a failure with its message (status -1) for a bad port or
// path, one that cannot be listened on, or a GDB server already running in
// this process; a server that stops on a failure gives its own status
// (kGivenStatus: -1, or 3 when the board's link cannot be opened again).

#include "commands/context.h"
#include "gdb/server.h"
#include "operands/tokens.h"

namespace quillox {

Status cmd_gdb(CommandContext& context, CommandArgs args, const MonitorRunner& monitor);

}  // namespace quillox

#endif
