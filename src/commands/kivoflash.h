#ifndef QUILLOX_COMMANDS_KIVOFLASH_H
#define QUILLOX_COMMANDS_KIVOFLASH_H

// KIVOFLASH: the target chip's on-chip flash, reached through the chip's own
// flash-programming scan chains 12 and 13 without running code on the core
// (the sequences are in flashmode/).

#include "commands/context.h"
#include "operands/tokens.h"

namespace quillox {

// The command. Forms (whole words, case-sensitive):
//   -t           scan test only
//   -r           debug request, flash-mode entry, unprotect, read-back into "bin"
//   -e           debug request, flash-mode entry, unprotect, erase
//   -w FILE      FILE is read first (the path as given, no search; "Failed to
//                read FILE" when it cannot be read or is empty); then debug
//                request, entry, unprotect, erase, program
// Any other form is a usage error (1) and sends nothing. Every form but -t ends
// by clearing the debug request, so that RESET (or CONTINUE) lets the core run
// again: EmbeddedICE keeps the request through a system reset. SIGINT or
// SIGTERM ends programming after the page in progress, and read-back between
// rows, leaving flash mode's frames closed and saying what was done. Returns 0,
// or -1 when the -w image cannot be read or is empty (then nothing at all is
// sent), when read-back cannot create "bin", or after a stop. The
// compare-failure flag is neither read nor written.
Status cmd_kivoflash(CommandContext& context, CommandArgs args);

}  // namespace quillox

#endif
