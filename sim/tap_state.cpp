#include "tap_state.h"

namespace qsim {

const char* tap_state_name(TapState state) {
  static const char* const names[] = {"Test-Logic-Reset", "Run-Test/Idle",  "Select-DR-Scan", "Capture-DR",
                                      "Shift-DR",         "Exit1-DR",       "Pause-DR",       "Exit2-DR",
                                      "Update-DR",        "Select-IR-Scan", "Capture-IR",     "Shift-IR",
                                      "Exit1-IR",         "Pause-IR",       "Exit2-IR",       "Update-IR"};
  return names[static_cast<int>(state)];
}

}  // namespace qsim
