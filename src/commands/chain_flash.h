#ifndef QUILLOX_COMMANDS_CHAIN_FLASH_H
#define QUILLOX_COMMANDS_CHAIN_FLASH_H

// PROGRAM's write of a flash_chains bank: the chip's own flash, reached through
// its flash-programming scan chains 12 and 13 (flashmode/) without running
// code on the core. Incremental: the pages the image touches are read back
// through the chain and compared; a page that only needs bits cleared is
// programmed over what it holds; a page that needs a bit set back to 1 needs
// the flash's only erase, the whole bank, after which every page that is not
// blank is written back (the contents outside the image read first).

#include <cstdint>
#include <string>
#include <vector>

#include "arm/arm_core.h"
#include "base/result.h"
#include "board/board.h"
#include "commands/onchip_flash.h"

namespace quillox {

struct ChainFlashResult {
  unsigned pages = 0;                // pages of 256 bytes the image touches
  unsigned differing = 0;            // of them, those whose contents change
  unsigned written = 0;              // pages programmed
  bool erased_whole = false;         // the bank was erased first
  unsigned mismatches = 0;           // verify: pages that read back different
  std::uint32_t first_mismatch = 0;  // verify: the first differing byte's address
};

// Programs the image's bytes (`units` from blank_units, filled; `covered` says
// per unit which bytes the image gives) into a flash_chains bank. Needs the
// ARM7TDMI alone on the chain: the chip tells its frames apart by their width.
// The core gets a debug request for the time of the work (it is left halted).
// A lost link or a stop request ends the work at a page, whose address the
// error names: a second run compares again and writes only what still differs.
// After a whole-bank erase, the pages holding bytes from outside the image are
// written back first, and a stop request waits until they are: the host then
// holds their only copy.
Expected<ChainFlashResult> program_flash_chains(ArmCore& core, const FlashBank& bank,
                                                const std::vector<FlashUnit>& units,
                                                const std::vector<std::vector<bool>>& covered, bool verify);

// PROGRAM's line for the bank (without its end of line).
std::string chain_flash_summary(const FlashBank& bank, const ChainFlashResult& result);

}  // namespace quillox

#endif
