#ifndef QUILLOX_COMMANDS_CONTEXT_H
#define QUILLOX_COMMANDS_CONTEXT_H

// What every command handler receives besides its words: the debug session it
// acts on (output channels, cable, TAP, ARM debug core) and the state that
// commands share across one run of the program.

#include <cstdio>

#include "semihosting/semihost.h"
#include "session/session.h"

namespace quillox {

struct CommandContext {
  Session& session;
  // The compare-failure flag: set by failed comparisons and failed batch
  // commands, cleared only by ONERR; never part of the exit status.
  int check_failed = 0;
  // Where SAVE STDIN reads its lines.
  std::FILE* input = stdin;
  // A GDB server runs in this process (one at most: it owns the console's
  // stop signals and the board).
  bool gdb_serving = false;
  // Where a program's semihosting calls may reach host files, and whether they
  // may run host commands (the options); RUN adds the program's command line.
  SemihostSettings semihosting = {};
  // RUN asks that the registers written back at the end of the program's run
  // (the shutdown) are not traced: its output is the program's alone.
  bool untraced_write_back = false;

  Output& out() { return session.out; }
  ArmCore& core() { return session.core; }
  Tap& tap() { return session.tap; }
};

}  // namespace quillox

#endif
