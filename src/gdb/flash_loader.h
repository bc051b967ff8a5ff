#ifndef QUILLOX_GDB_FLASH_LOADER_H
#define QUILLOX_GDB_FLASH_LOADER_H

// GDB's flash programming (vFlashErase, vFlashWrite, vFlashDone) on the board's
// flash banks that the CFI NOR agent or an on-chip driver (LPC2000 IAP,
// AT91SAM7 EFC) programs: the writes are collected per sector, and at the end
// each sector is programmed whole. NOR sectors go through the agent, placed in
// the board's work area and started then; on-chip banks through their driver,
// which rewrites only the sectors that differ. Afterwards the core is stopped
// and the RAM and registers borrowed are put back.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/result.h"
#include "commands/nor_agent.h"
#include "gdb/target.h"

namespace quillox {

class FlashLoader {
 public:
  explicit FlashLoader(GdbTarget& target) : target_(target), agent_(target.core(), target.board().work_area) {}

  bool active() const { return active_; }
  // Each fails with the reason (the sequence is then to be abandoned, leaving
  // the board as the loader found it, as far as it can be).
  Status erase(std::uint32_t address, std::uint32_t length);
  Status write(std::uint32_t address, const std::string& bytes);
  Status done();
  // Ends a sequence left open (client gone): the agent is stopped and the RAM
  // put back; nothing more is programmed.
  void abandon();

 private:
  // Places the agent and starts it; the first buffer_bytes of its data buffer
  // are saved with the rest of the RAM it borrows.
  Status start_agent(std::uint32_t buffer_bytes);
  void stop_agent();
  // Programs the collected sectors of the banks an on-chip driver programs
  // (only those that differ), and takes them out of the collection.
  Status program_onchip_banks();
  // The sector holding address in a flash bank of the board that this loader
  // can program: its start and size; false with `why` set otherwise.
  Status sector_of(std::uint32_t address, std::uint32_t& start, std::uint32_t& size) const;

  GdbTarget& target_;
  bool active_ = false;
  std::map<std::uint32_t, std::string> sectors_;  // sector start -> its bytes (0xFF where not written)
  FlashAgentPlacement agent_;
};

}  // namespace quillox

#endif
