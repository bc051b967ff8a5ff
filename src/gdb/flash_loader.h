#ifndef QUILLOX_GDB_FLASH_LOADER_H
#define QUILLOX_GDB_FLASH_LOADER_H

// GDB's flash programming (vFlashErase, vFlashWrite, vFlashDone) on the board's
// flash banks that the CFI NOR agent or an on-chip driver (LPC2000 IAP,
// AT91SAM7 EFC) programs: the writes are collected per sector, and at the end
// each bank's sectors go whole to its driver, which rewrites only those that
// differ (NOR sectors through the agent, placed in the board's work area and
// started then). Afterwards the core is stopped and the RAM and registers
// borrowed are put back.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/result.h"
#include "gdb/target.h"

namespace quillox {

class FlashLoader {
 public:
  explicit FlashLoader(GdbTarget& target) : target_(target) {}

  bool active() const { return active_; }
  // Each fails with the reason (the sequence is then to be abandoned, leaving
  // the board as the loader found it, as far as it can be).
  Status erase(std::uint32_t address, std::uint32_t length);
  Status write(std::uint32_t address, const std::string& bytes);
  Status done();
  // Ends a sequence left open (client gone): nothing more is programmed.
  void abandon();

 private:
  // Programs the collected sectors, bank by bank, through the bank's driver
  // (only those that differ), and takes them out of the collection.
  Status program_banks();
  // The sector holding address in a flash bank of the board that this loader
  // can program: its start and size; false with `why` set otherwise.
  Status sector_of(std::uint32_t address, std::uint32_t& start, std::uint32_t& size) const;

  GdbTarget& target_;
  bool active_ = false;
  std::map<std::uint32_t, std::string> sectors_;  // sector start -> its bytes (0xFF where not written)
};

}  // namespace quillox

#endif
