#include "session/session.h"

#include "port/sleep.h"
#include "session/chain_check.h"

namespace quillox {

Status Session::open(const AdapterSpec& adapter) {
  reopenable_.reset();
  cable.set_max_tck_khz(board.max_tck_khz);
  if (Status opened = open_cable(cable, out, adapter); !opened) return opened;
  reopenable_ = adapter;
  tap.reset();
  return {};
}

Status Session::reconnect() {
  if (!reopenable_) return adapter_error("this adapter cannot be opened again");
  cable.close();
  if (Status opened = open_cable(cable, out, *reopenable_); !opened) return opened;
  tap.link_restored();
  tap.reset();
  core.forget_state();
  if (board.check_chain) {
    if (Status chain = check_board_chain(tap, board); !chain) return chain;
  }
  if (tap.link_failed()) return adapter_error("the board does not answer");
  return {};
}

Status Session::open(std::string_view adapter) {
  Expected<AdapterSpec> parsed = parse_adapter(adapter);
  if (!parsed) return parsed.take_error();
  return open(*parsed);
}

Status Session::open_on(std::unique_ptr<PortIo> port, std::string_view adapter) {
  reopenable_.reset();
  cable.set_max_tck_khz(board.max_tck_khz);
  Expected<AdapterSpec> parsed = parse_adapter(adapter);
  if (!parsed) return parsed.take_error();
  if (Status opened = open_cable_on(cable, out, std::move(port), *parsed); !opened) return opened;
  tap.reset();
  return {};
}

Status Session::connect_under_reset() {
  const ResetWiring& wiring = board.reset;
  if (!wiring.srst) return command_error("The board has no nSRST line to connect under reset");
  cable.hold_reset_lines(true, false);
  sleep_ms(wiring.srst_pulse_ms);
  core.forget_state();
  // With the TAP free of the system reset, the halt is armed before the core
  // fetches anything; it stops on its first fetch after the release.
  const bool armed_in_reset = !wiring.srst_pulls_trst && core.arm_halt().is_ok();
  cable.hold_reset_lines(false, false);
  sleep_ms(wiring.srst_delay_ms);
  // The TAP's reset loads IDCODE: the scan chain is selected afresh.
  tap.reset();
  core.forget_state();
  if (tap.link_failed()) return adapter_error("");
  if (Status halted = core.halt(); !halted) {
    if (halted.error().exit_class == ExitClass::kAdapterFailure) return halted;
    return command_error("The core did not stop after the reset that connects to it");
  }
  if (out.verbose()) {
    out.message("Connected under reset: the core stopped at 0x%08lX%s\n",
                static_cast<unsigned long>(core.registers.regs[15]),
                armed_in_reset ? "" : " (nSRST resets the TAP too, so it ran for a moment first)");
  }
  return {};
}

ChainPosition arm_position(const Board& board) {
  ChainPosition position;
  std::size_t arm = board.chain.size();
  for (std::size_t k = 0; k < board.chain.size(); ++k) {
    if (board.chain[k].arm7tdmi) arm = k;
  }
  if (arm == board.chain.size()) return position;
  for (std::size_t k = 0; k < board.chain.size(); ++k) {
    const int ir_length = static_cast<int>(board.chain[k].ir_length);
    if (k < arm) {
      position.ir_bits_before += ir_length;
      ++position.taps_before;
    } else if (k > arm) {
      position.ir_bits_after += ir_length;
      ++position.taps_after;
    }
  }
  return position;
}

void Session::use_board(Board chosen) {
  board = std::move(chosen);
  tap.set_position(arm_position(board));
}

void Session::sleep_ms(unsigned milliseconds) {
  cable.flush();
  out.flush();
  platform_sleep_ms(milliseconds);
}

void Session::close() {
  cable.close();
  out.flush();
}

}  // namespace quillox
