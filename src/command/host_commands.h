#ifndef QUILLOX_COMMAND_HOST_COMMANDS_H
#define QUILLOX_COMMAND_HOST_COMMANDS_H

// Commands that run on the host alone.

#include <vector>

#include "command/tokens.h"

int cmd_note(CommandArgs args);    // NOTE [words...]: the words on the standard error stream
int cmd_wait(CommandArgs args);    // WAIT [ms]: sleep, 1000 ms by default
int cmd_quit(CommandArgs args);    // QUIT [n]: its number ends the batch file
int cmd_mode(CommandArgs args);    // MODE [anything]: accepted and ignored
int cmd_update(CommandArgs args);  // UPDATE file: read the file; no transfer is defined

// The target side of UPDATE: no transfer is defined, so it always fails.
int apply_update(const std::vector<unsigned char>& bytes);

#endif
