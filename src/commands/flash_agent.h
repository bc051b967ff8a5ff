#ifndef QUILLOX_COMMANDS_FLASH_AGENT_H
#define QUILLOX_COMMANDS_FLASH_AGENT_H

// FLASH: talks to a flash agent running on the target over the debug comms
// channel. Each exchange is a command word and its operands from the host, then
// exactly one reply word from the agent.

#include <cstdint>

#include "commands/context.h"
#include "operands/tokens.h"

namespace quillox {

// The agent's command words (AGENT_CMD_*) and status words, defined once for
// the agent and the tool.
#include "agent/protocol.h"

// FLASH base                        identify; with -v "Flash identifier 0x%08lX"
// FLASH base offs                   erase the sector base and offs select
// FLASH base offs value [value...]  erase it and write the values
// FLASH base offs file              erase it and write the file (read whole,
//                                   no search; further words ignored)
// Every operand is converted, and the file read, before the first word is sent.
// A non-zero status from the agent sets check_failed (result 0) and is shown
// with its meaning. -1 on a syntax error, an unknown register, an unreadable
// file or one whose length is not a whole number of words (nothing sent then),
// and when a word cannot be sent or no reply comes in time (said in one line;
// the agent is left as it is). SIGINT or SIGTERM during the exchange lets it
// finish, so the agent is ready for the next one, and then gives -1 with what
// was done.
int cmd_flash(CommandContext& context, CommandArgs args);

// What a flash agent's status word means, from the agent's table
// (agent/README.md); "" for a word the table does not list.
const char* agent_status_meaning(std::uint32_t status);
int cmd_flash(CommandContext& context, CommandArgs args);

}  // namespace quillox

#endif
