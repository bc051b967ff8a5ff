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

class Output;
class Progress;

// The agent's command words (AGENT_CMD_*) and status words, defined once for
// the agent and the tool.
#include "agent/protocol.h"

// The agent's state when started at its entry: supervisor mode, ARM, IRQ and FIQ masked.
constexpr std::uint32_t AGENT_START_CPSR = 0xD3;

// Writes `words` to the flash from base + offs through the running agent, a
// block of its buffer's size at a time, each as one stream exchange: the words
// go to the comms channel back to back without a look at it between them, and
// the agent replies a checksum of what it took and then, when that is the
// host's, its status after erasing (first block), programming and verifying.
// The first block carries the whole byte count, which the agent checks before
// it erases the sector. A block the agent did not take whole (words lost, the
// checksum not the host's) is written again once through the block protocol:
// the agent, started again at its entry, stopped, the block stored into its
// buffer, then one exchange; `out` (when given and verbose) says so. 0 with
// the first non-zero status of the agent (or 0) in `status`; -1 when the agent
// does not take a word or answer in time, the core does not stop or its memory
// cannot be written. Each block's bytes are reported to `progress` (when
// given) as they are done.
int agent_write_blocks(ArmCore& core, std::uint32_t base, std::uint32_t offs, std::span<const std::uint32_t> words,
                       std::uint32_t& status, Progress* progress = nullptr, Output* out = nullptr);

// FLASH base                        identify; with -v "Flash identifier 0x%08lX"
// FLASH base offs                   erase the sector base and offs select
// FLASH base offs value [value...]  erase it and write the values
// FLASH base offs file              erase it and write the file (read whole,
//                                   no search; further words ignored)
// Every operand is converted, and the file read, before the first word is sent.
// A file goes to an agent that runs as a stream (see agent_write_blocks); to
// a core found stopped, with the word protocol.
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
