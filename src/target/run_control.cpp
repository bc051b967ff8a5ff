#include "target/run_control.h"

#include <cstdint>
#include <cstdlib>

#include "armdebug/arm_core.h"
#include "armdebug/ice.h"
#include "armdebug/registers.h"
#include "command/operands.h"
#include "frontend/output.h"
#include "jtag/adapter.h"
#include "jtag/host_sleep.h"
#include "jtag/tap.h"

namespace {

constexpr unsigned kResetPulseMs = 100;
constexpr unsigned kResetSettleMs = 250;

}  // namespace

int cmd_halt(CommandArgs /*args*/) {
  if (arm_halt() != 0) {
    message("ERROR: Halt failed.\n");
    return -1;
  }
  if (verbose_level() != 0) print_registers();
  return 0;
}

int cmd_continue(CommandArgs args) {
  if (!args.empty()) {
    std::uint32_t pc = 0;
    if (convert_operand(args[0], pc) != 0) return -1;
    register_set("PC", pc);
  }
  arm_restart();
  return 0;
}

int cmd_reset(CommandArgs args) {
  if (!args.empty()) {
    // A plain signed decimal number; only zero or not matters. The line stays
    // as driven until the first clock of the TAP reset releases it.
    const long state = std::strtol(args[0].c_str(), nullptr, 10);
    adapter_set_reset(state != 0 ? 1 : 0);
  } else {
    adapter_set_reset(1);
    host_sleep_ms(kResetPulseMs);
    adapter_set_reset(0);
  }
  host_sleep_ms(kResetSettleMs);
  tap_reset();
  arm_forget_state();
  return 0;
}

int cmd_device(CommandArgs args, int& check_failed) {
  std::uint32_t expected = 0;
  const bool compare = !args.empty();
  if (compare && convert_operand(args[0], expected) != 0) return -1;
  const std::uint32_t code = read_idcode();
  if (verbose_level() != 0) message("Target ID = %08lX\n", static_cast<unsigned long>(code));
  if (compare && expected != code) {
    check_failed = 1;
    if (verbose_level() != 0) message("Expected 0x%08lX\n", static_cast<unsigned long>(expected));
  }
  return 0;
}
