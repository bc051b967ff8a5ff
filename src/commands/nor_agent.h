#ifndef QUILLOX_COMMANDS_NOR_AGENT_H
#define QUILLOX_COMMANDS_NOR_AGENT_H

// The CFI NOR flash agent placed in the board's work area and started, for
// PROGRAM and GDB's load; and PROGRAM's incremental write of a NOR bank
// through it.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "arm/arm_core.h"
#include "base/result.h"
#include "board/board.h"
#include "commands/onchip_flash.h"

namespace quillox {

// The agent binary beside quillox (or in its share directory); "" if none.
std::string find_flash_agent();

// Borrows the work area for the agent: what the agent's image, the first
// buffer_bytes of its data buffer and its stack overwrite is saved first when
// the board says backup, and put back with the core's registers by put_back.
class FlashAgentPlacement {
 public:
  explicit FlashAgentPlacement(ArmCore& core, const WorkArea& area) : core_(core), area_(area) {}

  // The core stopped (and any breakpoints of the caller's taken out): places
  // the agent and starts it.
  Status start(std::uint32_t buffer_bytes);
  // The core stopped by the caller: saves the first `bytes` of the agent's data
  // buffer too (when the board says backup and start did not), before the
  // caller fills it.
  Status borrow_buffer(std::uint32_t bytes);
  bool running() const { return running_; }
  // The core stopped again by the caller: puts the RAM and registers back.
  Status put_back();

 private:
  ArmCore& core_;
  const WorkArea& area_;
  bool running_ = false;
  std::uint32_t buffer_saved_ = 0;
  std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>> saved_ram_;
  RegisterCache saved_registers_;
};

// Programs `units` (from blank_units, filled from the image) into a cfi_agent
// bank; `covered` says per unit which bytes the image gives. A sector the
// image covers whole is compared by the agent's CRC of it; one it covers in
// part is read back, and the bytes the image does not give keep what the flash
// holds. Only sectors whose contents then change are erased and written.
// The core is stopped first if it runs and left stopped; the work area (when
// the board says backup) and the registers are put back. Errors name the
// sector that failed.
Expected<OnchipResult> program_nor(ArmCore& core, const Board& board, const FlashBank& bank,
                                   std::vector<FlashUnit> units, const std::vector<std::vector<bool>>& covered,
                                   const OnchipOptions& options);

}  // namespace quillox

#endif
