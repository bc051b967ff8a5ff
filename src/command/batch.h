#ifndef QUILLOX_COMMAND_BATCH_H
#define QUILLOX_COMMAND_BATCH_H

// BATCH file [label]: runs a text file of commands, one per line, with comments
// (from the last ';'), labels ("name:" as the first word), a start label, JUMP,
// ONERR, QUIT and $name macros. Batch files may run other batch files.

#include "command/dispatcher.h"

// 0, or -1 when the file cannot be started or a line is too long or lacks its
// newline. A failing command stops the file, sets `check_failed` and gives 0.
int run_batch(CommandArgs args, const DefineList& defines, int& check_failed);

#endif
