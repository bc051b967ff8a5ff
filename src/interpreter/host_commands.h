#ifndef QUILLOX_INTERPRETER_HOST_COMMANDS_H
#define QUILLOX_INTERPRETER_HOST_COMMANDS_H

// Commands that run on the host alone.

#include <vector>

#include "base/result.h"
#include "commands/context.h"
#include "operands/tokens.h"

namespace quillox {

Status cmd_note(CommandContext& context, CommandArgs args);  // NOTE [words...]: the words on the standard error stream
Status cmd_wait(CommandContext& context, CommandArgs args);  // WAIT [ms]: sleep, 1000 ms by default
Status cmd_quit(CommandContext& context, CommandArgs args);  // QUIT [n]: its number ends the batch file
Status cmd_mode(CommandContext& context, CommandArgs args);  // MODE [anything]: accepted and ignored
// UPDATE file: read the file; no transfer is defined, so it always fails (after
// 1000 ms when the file was read; the failure then has no message).
Status cmd_update(CommandContext& context, CommandArgs args);

// The target side of UPDATE: no transfer is defined, so it always fails.
int apply_update(const std::vector<unsigned char>& bytes);

}  // namespace quillox

#endif
