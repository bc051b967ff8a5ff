#ifndef QUILLOX_COMMANDS_SAVE_H
#define QUILLOX_COMMANDS_SAVE_H

// SAVE: writes values into target memory or into the cached registers, from
// the command line, from an Intel HEX or raw binary data file, or from lines on
// the standard input.

#include "commands/context.h"
#include "operands/tokens.h"

namespace quillox {

// SAVE addr [file] [data...]   memory from addr on
// SAVE reg [file] [data...]    the values go to the cached register, one after
//                              the other; a file still goes to memory, from 0
// SAVE STDIN [file]            then lines "addr value" or "reg value" from the
//                              context's input (the standard input) (';' starts a comment); values on
//                              the command line are not used
// A binary file lands from the current address, a HEX file at its own
// addresses; 48-byte runs go with one block store, and the 1 to 3 bytes of a
// run that fill part of a word are merged into that word. Values after a file
// go on at the word after its last byte.
// Before anything is written, the values are converted (an unknown register
// name fails with its name) and a HEX file is checked whole (a damaged record
// is reported with the file and line). -1 on those, on a file that cannot be
// opened, on a failed memory access or a register name that is refused; what
// was written before a failed access stays written. check_failed is not used.
Status cmd_save(CommandContext& context, CommandArgs args);

}  // namespace quillox

#endif
