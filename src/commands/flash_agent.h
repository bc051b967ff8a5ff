#ifndef QUILLOX_COMMANDS_FLASH_AGENT_H
#define QUILLOX_COMMANDS_FLASH_AGENT_H

// FLASH: talks to a flash agent running on the target over the debug comms
// channel. Each exchange is a command word and its operands from the host, then
// exactly one reply word from the agent.

#include <cstdint>
#include <span>

#include "commands/context.h"
#include "operands/tokens.h"

namespace quillox {

class Progress;

// The agent's command words (AGENT_CMD_*) and status words, defined once for
// the agent and the tool.
#include "agent/protocol.h"

// Writes `words` to the flash from base + offs through the running agent's
// RAM buffer, a block at a time: the agent is stopped, the block stored into
// its buffer and the agent let go on where it was; then one exchange has it
// program the block and read it back. The first block's exchange carries the
// whole byte count, which the agent checks before it erases the sector. 0 with
// the first non-zero status of the agent (or 0) in `status`; -1 when the core
// does not stop, its memory cannot be written or the agent does not answer.
// Each block's bytes are reported to `progress` (when given) as they are done.
int agent_write_blocks(ArmCore& core, std::uint32_t base, std::uint32_t offs, std::span<const std::uint32_t> words,
                       std::uint32_t& status, Progress* progress = nullptr);

// FLASH base                        identify; with -v "Flash identifier 0x%08lX"
// FLASH base offs                   erase the sector base and offs select
// FLASH base offs value [value...]  erase it and write the values
// FLASH base offs file              erase it and write the file (read whole,
//                                   no search; further words ignored)
// Every operand is converted, and the file read, before the first word is sent.
// A file goes to an agent that runs with the block protocol (see
// agent_write_blocks); to a core found stopped, with the word protocol.
// A non-zero status from the agent sets check_failed (result 0) and is shown
// with its meaning. -1 on a syntax error, an unknown register, an unreadable
// file or one whose length is not a whole number of words (nothing sent then),
// and when a word cannot be sent or no reply comes in time (said in one line;
// the agent is left as it is). SIGINT or SIGTERM during the exchange lets it
// finish, so the agent is ready for the next one, and then gives -1 with what
// was done.
Status cmd_flash(CommandContext& context, CommandArgs args);

// What a flash agent's status word means, from the agent's table
// (agent/README.md); "" for a word the table does not list.
const char* agent_status_meaning(std::uint32_t status);

}  // namespace quillox

#endif
