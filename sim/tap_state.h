// The IEEE 1149.1 TAP controller state graph.
#pragma once
#include <cstdint>

namespace qsim {

enum class TapState : std::uint8_t {
    TestLogicReset, RunTestIdle,
    SelectDr, CaptureDr, ShiftDr, Exit1Dr, PauseDr, Exit2Dr, UpdateDr,
    SelectIr, CaptureIr, ShiftIr, Exit1Ir, PauseIr, Exit2Ir, UpdateIr,
};

// The state the TAP moves to on a rising TCK edge with the given TMS level.
TapState next_tap_state(TapState state, bool tms);

const char* tap_state_name(TapState state);

}  // namespace qsim
