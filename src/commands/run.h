#ifndef QUILLOX_COMMANDS_RUN_H
#define QUILLOX_COMMANDS_RUN_H

// RUN [addr] [-- words]: lets the program run (from addr if given) with
// semihosting on and serves its calls until it exits. The words after "--" are
// its command line, argv[0] first. Its console output goes to the standard
// output, its error stream to the standard error stream, its input comes from
// the standard input; the per-bit trace is off unless -v was given twice. The
// result is the program's exit status, reduced to 0-255 as a shell would (a
// line says so when that changes it): success for 0, else a failure of class
// kGivenStatus that brings the status along. SIGINT or SIGTERM halts the program and
// ends RUN with -1 and a line saying where it stopped. -1 also when the core
// cannot be stopped first, no watchpoint unit is free, the semihosting
// directory cannot be opened, the program stops outside a call, or a GDB
// server runs (`monitor RUN`: the server serves calls itself).

#include "commands/context.h"
#include "operands/tokens.h"

namespace quillox {

Status cmd_run(CommandContext& context, CommandArgs args);

// The program's command line from its words, quoted where a word holds a
// space or a quote, so that the C library's start-up splits it back.
std::string join_command_line(CommandArgs words);

// The status a shell shows for a program's exit status: its low 8 bits.
int shell_status(int status);

}  // namespace quillox

#endif
