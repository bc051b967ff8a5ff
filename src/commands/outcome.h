#ifndef QUILLOX_COMMANDS_OUTCOME_H
#define QUILLOX_COMMANDS_OUTCOME_H

// What the target commands share about their results: the check that the core
// is halted before registers or memory are touched, messages built as values,
// and the one place where a command's typed result becomes its message and the
// handler's number.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/format.h"
#include "base/result.h"
#include "commands/context.h"

namespace quillox {

// Learns the core's state for this run (reading its registers when an earlier
// run left it halted). A running core is refused with one line that names the
// command; nothing has been read or written then. A lost link is an Error
// whose message the link's backend has already given.
Status require_halted(CommandContext& context, const char* command);

// Whether an operand word names a register, whose value is the stopped
// program's: a command learns the core's state before it reads one. Numbers,
// file names and unknown words are checked without asking the core anything.
bool names_register(std::string_view word);

// Shows a command's failure message (when it has one) where the command's
// messages go and gives the command's number: 0 for success, 1 for a usage
// error, the status a kGivenStatus failure brings along, -1 for any other
// failure. A failed check sets the compare-failure flag and gives 0, as a
// mismatch does. The dispatcher calls it once per command.
int report(CommandContext& context, const Status& status);

// A memory access at `address` that failed: the core did not complete it (one
// line that says so), or the link was lost (already said by its backend).
Error memory_access_error(CommandContext& context, const char* access, std::uint32_t address);

}  // namespace quillox

#endif
