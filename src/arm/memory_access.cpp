// Target memory access at system speed: one load or store runs on the real bus
// behind a breakpoint-marked NOP, the core leaves debug state through RESTART
// and stops again at once.

#include "arm/memory_access.h"

#include "arm/arm_core.h"

// Runs one access instruction at system speed and waits for debug state again.
int ArmCore::run_at_system_speed(std::uint32_t instruction, int poll_reads) {
  feed(ARM_NOP, 0);
  feed(ARM_NOP, 1);  // the next instruction runs at system speed
  feed(instruction, 0);
  feed(ARM_NOP, 0);
  tap_.scan_ir(TAP_RESTART);
  tap_.clock(0);
  for (int read = 0; read < poll_reads; ++read) {
    const std::uint32_t status = ice_access(ICE_DEBUG_STATUS, 0);
    if (tap_.link_failed()) return -1;
    if (status_shows_stopped(status)) return 0;
  }
  return -1;
}

int ArmCore::read_word(std::uint32_t address, std::uint32_t& value) {
  CaptureTicket ticket;
  if (read_word_deferred(address, ticket) != 0) return -1;
  std::uint32_t loaded = 0;
  if (take_word(ticket, loaded) != 0) return -1;
  value = loaded;
  return 0;
}

int ArmCore::read_word_deferred(std::uint32_t address, CaptureTicket& ticket) {
  write_core_register(0, address);
  if (run_at_system_speed(ARM_LDR_R1_R0_POST, WORD_ACCESS_POLL_READS) != 0) return -1;
  // R1 as read_core_register(1) reads it, its capture left for the caller.
  exec_padded(ARM_STR_R14 | (1u << 12));
  ticket = exec_deferred(ARM_NOP, 0);
  return 0;
}

int ArmCore::write_word(std::uint32_t address, std::uint32_t value) {
  write_core_register(0, address);
  write_core_register(1, value);
  return run_at_system_speed(ARM_STR_R1_R0_POST, WORD_ACCESS_POLL_READS);
}

int ArmCore::write_block(std::uint32_t address, const std::array<std::uint32_t, BLOCK_WORDS>& words) {
  load_multiple(words);
  write_core_register(14, address);
  return run_at_system_speed(ARM_STMIA_R14_R0_R11, BLOCK_ACCESS_POLL_READS);
}

int ArmCore::read_block(std::uint32_t address, std::array<std::uint32_t, BLOCK_WORDS>& words) {
  write_core_register(14, address);
  if (run_at_system_speed(ARM_LDMIA_R14_R0_R11, BLOCK_ACCESS_POLL_READS) != 0) return -1;
  // A store at debug speed puts each register on the data bus, where chain 1
  // captures it: one word per clock after the store's two pipeline NOPs.
  exec_padded(ARM_STMIA_R14_R0_R11);
  for (std::uint32_t& word : words) word = exec(ARM_NOP, 0);
  return 0;
}
