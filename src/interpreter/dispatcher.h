#ifndef QUILLOX_INTERPRETER_DISPATCHER_H
#define QUILLOX_INTERPRETER_DISPATCHER_H

// The one entry for every command, from the command line or a batch file:
// $name macros (in a batch), the command word by any abbreviation, the handler.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "commands/context.h"
#include "operands/tokens.h"

namespace quillox {

// The -D values, "name=value" each, in command-line order.
using DefineList = std::vector<std::string>;

// The batch interpreter's label slot, filled by JUMP, ONERR and QUIT:
// empty optional = nothing; "" = skip the next line that holds words;
// QUIT_LABEL = end the batch file; anything else = jump to that label.
using PendingLabel = std::optional<std::string>;
inline const std::string QUIT_LABEL = "\x04";

// The pending label belongs to one batch file and is passed along with it.
// How deep batch files may run one another: far more than any real use, few
// enough that the open files and the stack stay small.
constexpr int MAX_BATCH_DEPTH = 32;

// What the command language adds to the commands' context: the macro values,
// and how many batch files are running one inside the other.
struct InterpreterContext {
  CommandContext& command;
  DefineList defines;
  // The TAP's link faults already turned into a failed command.
  std::uint64_t link_faults_counted = 0;
  int batch_depth = 0;
};

// Runs one command. `pending_label` is null outside a batch file: then no macro
// is expanded and QUIT, JUMP and ONERR are not commands. The command word is
// upper-cased in place and, in a batch, macro words are replaced in place.
// Shows the command's failure (where its messages go: the terminal, or GDB's
// console under `monitor`) and returns its number: 0, 1 for a usage error, -1
// for a failure, or the status the failure brings along (QUIT's number, the
// exit status of the program RUN ran, the GDB server's).
int run_command(InterpreterContext& context, TokenList& words, PendingLabel* pending_label);

// Replaces every word that begins with '$' by its value from `defines`, else
// from the environment, in passes, so a value that is itself a macro is
// expanded in turn. At most 33 passes. The failure says "Unknown macro WORD"
// for a name found nowhere, "Macro WORD does not settle after 33 passes" with
// the word as written for a chain that does not end.
Status expand_macros(TokenList& words, const DefineList& defines);

}  // namespace quillox

#endif
