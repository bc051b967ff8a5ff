#ifndef QUILLOX_INTERPRETER_BATCH_H
#define QUILLOX_INTERPRETER_BATCH_H

// BATCH file [label]: runs a text file of commands, one per line, with comments
// (from the last ';'), labels ("name:" as the first word), a start label, JUMP,
// ONERR, QUIT and $name macros. Batch files may run other batch files.

#include "interpreter/dispatcher.h"

namespace quillox {

// 0, or -1 when the file cannot be started (batch files already nested
// MAX_BATCH_DEPTH deep included) or a line is too long or lacks its newline. A failing command stops the file, sets the
// compare-failure flag and gives 0.
int run_batch(InterpreterContext& context, CommandArgs args);

}  // namespace quillox

#endif
