#ifndef QUILLOX_INTERPRETER_BATCH_H
#define QUILLOX_INTERPRETER_BATCH_H

// BATCH file [label]: runs a text file of commands, one per line, with comments
// (from the last ';'), labels ("name:" as the first word), a start label, JUMP,
// ONERR, QUIT and $name macros. Batch files may run other batch files.

#include "base/result.h"
#include "interpreter/dispatcher.h"

namespace quillox {

// Success, or a failure when the file cannot be started (batch files already
// nested MAX_BATCH_DEPTH deep included, the start label not in the file) or a
// line is too long or lacks its newline; a failure whose message is empty was
// said where it happened. A failing command, and a JUMP or ONERR whose label is
// not in the file, stop the file and set the compare-failure flag: no failure
// of BATCH itself.
Status run_batch(InterpreterContext& context, CommandArgs args);

}  // namespace quillox

#endif
