#ifndef QUILLOX_CHAIN_TAP_WALK_H
#define QUILLOX_CHAIN_TAP_WALK_H

// The IEEE 1149.1 TAP controller's sixteen states and the TMS levels that move
// between them, for the players of vector files, which name states themselves.

#include <optional>
#include <string_view>
#include <vector>

namespace quillox {

enum class TapState {
  Reset,
  Idle,
  DrSelect,
  DrCapture,
  DrShift,
  DrExit1,
  DrPause,
  DrExit2,
  DrUpdate,
  IrSelect,
  IrCapture,
  IrShift,
  IrExit1,
  IrPause,
  IrExit2,
  IrUpdate,
};

// The state one TCK cycle with `tms` leads to.
TapState next_tap_state(TapState state, int tms);

// The shortest TMS sequence from one state to another (empty when they are
// the same). Reaching Test-Logic-Reset takes five TMS-high cycles, which get
// there from any state, also one that is not known for sure.
std::vector<int> tms_path(TapState from, TapState to);

// The state an SVF name stands for (RESET, IDLE, DRSELECT, ... IRUPDATE), upper case.
std::optional<TapState> tap_state_from_svf_name(std::string_view name);

// The stable states a scan or RUNTEST may end in: Reset, Idle, DrPause, IrPause.
bool is_stable_state(TapState state);

}  // namespace quillox

#endif
