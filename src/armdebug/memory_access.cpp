#include "armdebug/memory_access.h"

#include "armdebug/arm_core.h"
#include "armdebug/ice.h"
#include "jtag/adapter.h"
#include "jtag/tap.h"

namespace {

// Runs one access instruction at system speed and waits for debug state again.
int run_at_system_speed(std::uint32_t instruction, int poll_reads) {
  arm_exec(ARM_NOP, 0);
  arm_exec(ARM_NOP, 1);  // the next instruction runs at system speed
  arm_exec(instruction, 0);
  arm_exec(ARM_NOP, 0);
  scan_ir(TAP_RESTART);
  tap_clock(0);
  for (int read = 0; read < poll_reads; ++read) {
    if (status_shows_stopped(ice_access(ICE_DEBUG_STATUS, 0))) return 0;
  }
  return -1;
}

}  // namespace

int arm_read_word(std::uint32_t address, std::uint32_t& value) {
  arm_write_core_register(0, address);
  if (run_at_system_speed(ARM_LDR_R1_R0_POST, WORD_ACCESS_POLL_READS) != 0) return -1;
  value = arm_read_core_register(1);
  return 0;
}

int arm_write_word(std::uint32_t address, std::uint32_t value) {
  arm_write_core_register(0, address);
  arm_write_core_register(1, value);
  return run_at_system_speed(ARM_STR_R1_R0_POST, WORD_ACCESS_POLL_READS);
}

int arm_write_block(std::uint32_t address, const std::array<std::uint32_t, BLOCK_WORDS>& words) {
  arm_load_multiple(words);
  arm_write_core_register(14, address);
  return run_at_system_speed(ARM_STMIA_R14_R0_R11, BLOCK_ACCESS_POLL_READS);
}
