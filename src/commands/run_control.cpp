#include "commands/run_control.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "commands/outcome.h"
#include "operands/operands.h"

namespace quillox {

namespace {

Status halt_core(CommandContext& context) {
  ArmCore& core = context.core();
  if (Status halted = core.halt(); !halted) {
    // A lost link has already said what happened.
    if (halted.error().exit_class == ExitClass::kAdapterFailure) return halted;
    return command_error("ERROR: Halt failed.");
  }
  if (context.out().verbose()) context.out().stdout_write(format_registers(core.registers, core.debug_status()));
  return {};
}

}  // namespace

Status cmd_halt(CommandContext& context, CommandArgs /*args*/) { return halt_core(context); }

namespace {

Status continue_core(CommandContext& context, CommandArgs args) {
  // The registers written back are the program's own, also in a run that did
  // not halt the core itself.
  // An address that is a number is checked before the core is asked anything.
  if (!args.empty() && !names_register(args[0])) {
    std::uint32_t ignored = 0;
    if (convert_operand(context.out(), RegisterCache{}, args[0], ignored) != 0) return command_error("");
  }
  if (Status halted = require_halted(context, "CONTINUE"); !halted) return halted;
  ArmCore& core = context.core();
  std::uint32_t pc = core.registers.regs[REG_PC];
  if (!args.empty() && convert_operand(context.out(), core.registers, args[0], pc) != 0) return command_error("");
  // ARM instructions are words: the core would fetch from the word below.
  if (!resumes_in_thumb(pc, core.registers.regs[REG_CPSR]) && (pc & 3) != 0) {
    return command_error(
        format_text("ERROR: Cannot continue at 0x%08lX: ARM code needs an address that is a multiple of 4 "
                    "(an odd address continues in Thumb state).",
                    static_cast<unsigned long>(pc)));
  }
  core.registers.regs[REG_PC] = pc;
  return core.restart();
}

}  // namespace

Status cmd_continue(CommandContext& context, CommandArgs args) { return continue_core(context, args); }

Status cmd_reset(CommandContext& context, CommandArgs args) {
  Session& session = context.session;
  // How long nSRST is held and how long the board then needs come from the board.
  const ResetWiring& wiring = session.board.reset;
  if (!wiring.srst) {
    return command_error(
        format_text("ERROR: The board %s has no nSRST line; RESET cannot reset it.", session.board.name.c_str()));
  }
  if (!args.empty()) {
    // A plain signed decimal number; only zero or not matters. The line stays
    // as driven until the first clock of the TAP reset releases it.
    const long state = std::strtol(args[0].c_str(), nullptr, 10);
    session.cable.set_reset(state != 0);
  } else if (wiring.trst) {
    // A board with nTRST wired gets both resets, as its reset wiring says: the
    // system's, and the TAP controllers' of the whole chain.
    session.cable.hold_reset_lines(true, true);
    session.sleep_ms(std::max(wiring.srst_pulse_ms, wiring.trst_pulse_ms));
    session.cable.hold_reset_lines(false, false);
    session.sleep_ms(std::max(wiring.srst_delay_ms, wiring.trst_delay_ms));
    session.tap.reset();
    session.core.forget_state();
    return {};
  } else {
    session.cable.set_reset(true);
    session.sleep_ms(wiring.srst_pulse_ms);
    session.cable.set_reset(false);
  }
  session.sleep_ms(wiring.srst_delay_ms);
  session.tap.reset();
  session.core.forget_state();
  return {};
}

namespace {

Status read_device(CommandContext& context, CommandArgs args) {
  Output& out = context.out();
  std::uint32_t expected = 0;
  const bool compare = !args.empty();
  if (compare && convert_operand(out, context.core().registers, args[0], expected) != 0) return command_error("");
  Expected<std::uint32_t> read = context.tap().read_idcode();
  if (!read) return read.take_error();
  const std::uint32_t code = *read;
  if (out.verbose()) out.message("Target ID = %08lX\n", static_cast<unsigned long>(code));
  if (compare && expected != code) {
    context.check_failed = 1;
    if (out.verbose()) out.message("Expected 0x%08lX\n", static_cast<unsigned long>(expected));
  }
  return {};
}

}  // namespace

Status cmd_device(CommandContext& context, CommandArgs args) { return read_device(context, args); }

}  // namespace quillox
