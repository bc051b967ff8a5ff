#ifndef QUILLOX_GDB_COMMAND_H
#define QUILLOX_GDB_COMMAND_H

// GDB [port]: serves the GDB remote protocol on 127.0.0.1:port (3333 when none
// is given; 0 picks a free port) until SIGINT or SIGTERM. "Listening for GDB on
// port N" on the standard error stream once listening. The per-bit trace is
// not written meanwhile; with -v each packet is one line on the standard error
// stream. 0, or -1 for a bad port or one that cannot be listened on.

#include "commands/context.h"
#include "gdb/server.h"
#include "operands/tokens.h"

namespace quillox {

int cmd_gdb(CommandContext& context, CommandArgs args, const MonitorRunner& monitor);

}  // namespace quillox

#endif
