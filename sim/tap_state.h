// The IEEE 1149.1 TAP controller state graph.
#pragma once
#include <cstdint>

namespace qsim {

enum class TapState : std::uint8_t {
  TestLogicReset,
  RunTestIdle,
  SelectDr,
  CaptureDr,
  ShiftDr,
  Exit1Dr,
  PauseDr,
  Exit2Dr,
  UpdateDr,
  SelectIr,
  CaptureIr,
  ShiftIr,
  Exit1Ir,
  PauseIr,
  Exit2Ir,
  UpdateIr,
};

// The state the TAP moves to on a rising TCK edge with the given TMS level.
inline TapState next_tap_state(TapState state, bool tms) {
  using S = TapState;
  static constexpr S kNext[16][2] = {
      // TMS low           TMS high
      {S::RunTestIdle, S::TestLogicReset},  // Test-Logic-Reset
      {S::RunTestIdle, S::SelectDr},        // Run-Test/Idle
      {S::CaptureDr, S::SelectIr},          // Select-DR-Scan
      {S::ShiftDr, S::Exit1Dr},             // Capture-DR
      {S::ShiftDr, S::Exit1Dr},             // Shift-DR
      {S::PauseDr, S::UpdateDr},            // Exit1-DR
      {S::PauseDr, S::Exit2Dr},             // Pause-DR
      {S::ShiftDr, S::UpdateDr},            // Exit2-DR
      {S::RunTestIdle, S::SelectDr},        // Update-DR
      {S::CaptureIr, S::TestLogicReset},    // Select-IR-Scan
      {S::ShiftIr, S::Exit1Ir},             // Capture-IR
      {S::ShiftIr, S::Exit1Ir},             // Shift-IR
      {S::PauseIr, S::UpdateIr},            // Exit1-IR
      {S::PauseIr, S::Exit2Ir},             // Pause-IR
      {S::ShiftIr, S::UpdateIr},            // Exit2-IR
      {S::RunTestIdle, S::SelectDr},        // Update-IR
  };
  return kNext[static_cast<std::uint8_t>(state) & 15][tms ? 1 : 0];
}

const char* tap_state_name(TapState state);

}  // namespace qsim
