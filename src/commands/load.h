#ifndef QUILLOX_COMMANDS_LOAD_H
#define QUILLOX_COMMANDS_LOAD_H

// LOAD: reads words from target memory (or a cached register), lists them or
// writes them to a file, and compares them with expected values.

#include "commands/context.h"
#include "operands/tokens.h"

namespace quillox {

// LOAD addr [num [OUT [cmp]] [data...]]
//   addr  a memory address (a word beginning with a digit) or a register name,
//         whose cached value is then read for every word
//   num   a byte count; (num + 3) / 4 words are read (one without num)
//   OUT   STDOUT lists "0x%08lX 0x%08lX" (or "%s 0x%08lX" for a register) on the
//         standard output; a word with a '/' is a file written anew, each word
//         least significant byte first. The file takes its name only when the
//         command gives 0: after -1 an earlier file of that name is untouched.
//   cmp   after OUT, a word with a '/' names a file of expected words
//   data  expected values, compared before the compare file's words
// Each word is output, then compared; the first mismatch sets check_failed,
// is told with -v, and ends the listing (result 0). Every operand is converted
// before any file is touched or any word read: an unknown register name fails
// the command (-1). -1 also when a file cannot be opened or written, or a
// memory read fails.
Status cmd_load(CommandContext& context, CommandArgs args);

}  // namespace quillox

#endif
