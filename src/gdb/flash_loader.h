#ifndef QUILLOX_GDB_FLASH_LOADER_H
#define QUILLOX_GDB_FLASH_LOADER_H

// GDB's flash programming (vFlashErase, vFlashWrite, vFlashDone) on the board's
// flash banks that the CFI NOR agent programs: the agent is placed in the
// board's work area and started at the
// first erase, the writes are collected per sector, and at the end each sector
// written is erased and programmed whole; then the core is stopped again and
// the RAM and registers the agent borrowed are put back.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "gdb/target.h"

namespace quillox {

class FlashLoader {
 public:
  explicit FlashLoader(GdbTarget& target) : target_(target) {}

  bool active() const { return active_; }
  // Each returns 0, or -1 with `why` set (the sequence is then abandoned and
  // the board left as the loader found it, as far as it can be).
  int erase(std::uint32_t address, std::uint32_t length, std::string& why);
  int write(std::uint32_t address, const std::string& bytes, std::string& why);
  int done(std::string& why);
  // Ends a sequence left open (client gone): the agent is stopped and the RAM
  // put back; nothing more is programmed.
  void abandon();

 private:
  // Places the agent and starts it; the first buffer_bytes of its data buffer
  // are saved with the rest of the RAM it borrows.
  int start_agent(std::uint32_t buffer_bytes, std::string& why);
  void stop_agent();
  // The sector holding address in a flash bank of the board that this loader
  // can program: its start and size; false with `why` set otherwise.
  bool sector_of(std::uint32_t address, std::uint32_t& start, std::uint32_t& size, std::string& why) const;

  GdbTarget& target_;
  bool active_ = false;
  bool agent_running_ = false;
  std::map<std::uint32_t, std::string> sectors_;  // sector start -> its bytes (0xFF where not written)
  std::vector<std::pair<std::uint32_t, std::string>> saved_ram_;
  RegisterCache saved_registers_;
};

}  // namespace quillox

#endif
