#ifndef QUILLOX_COMMANDS_RUN_CONTROL_H
#define QUILLOX_COMMANDS_RUN_CONTROL_H

// The commands that act on the target as a whole: HALT, CONTINUE, RESET, DEVICE.
// Each receives the words after the command word (extra words are ignored) and
// returns success or a failure carrying its message; -1 below is the command's
// number once the failure is reported.

#include "commands/context.h"
#include "operands/tokens.h"

namespace quillox {

// HALT: stops the core; with -v prints the registers. -1 (after "ERROR: Halt
// failed.") when the core does not stop.
Status cmd_halt(CommandContext& context, CommandArgs args);

// CONTINUE [addr]: sets the cached PC to addr if given, then restarts the core,
// in Thumb state when addr is odd or the cached CPSR's T bit is set. A core
// that an earlier run left halted has its registers read first, so the program
// goes on with its own. -1, with nothing sent, when the core is running, addr
// names no register or is an ARM address that is not a multiple of 4.
Status cmd_continue(CommandContext& context, CommandArgs args);

// RESET [n]: without n a 100 ms reset pulse; with n the reset line driven to
// n (read like atoi; non-zero asserts) until the TAP reset. Then 250 ms, the TAP
// reset, and the core counts as running again.
Status cmd_reset(CommandContext& context, CommandArgs args);

// DEVICE [id]: reads the identification code (printed with -v) and, given id,
// sets check_failed on a mismatch. -1 when id names no register (nothing is
// sent then).
Status cmd_device(CommandContext& context, CommandArgs args);

}  // namespace quillox

#endif
