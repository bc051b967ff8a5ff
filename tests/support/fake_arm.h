#ifndef QUILLOX_TESTS_SUPPORT_FAKE_ARM_H
#define QUILLOX_TESTS_SUPPORT_FAKE_ARM_H

// A small ARM7TDMI debug model behind FakeTap, for tests of the debug core.
//
// TAP: IDCODE, SCAN_N (4-bit chain number), INTEST on chain 1 or 2, RESTART;
// anything else is a one-bit bypass.
// Chain 2: the EmbeddedICE registers, with the debug status and comms control
// answered from the model's settings.
// Chain 1: a debug-state core as far as the host's sequences need it. A word
// injected at chain-1 scan s takes effect like this: STR Rn,[R14] puts Rn on the
// bus at the capture of scan s+3; STMIA R0 puts its registers on the captures
// from s+3 on; LDMIA R14 takes its data words from scans s+3 on; MRS R0,CPSR
// and MSR CPSR,R0 act at once. An instruction after a
// BREAKPT-marked NOP runs when RESTART reaches Run-Test/Idle: the three memory
// accesses run on `memory` and the core stops again (if `returns_after_access`);
// the branch lets the core run from R15. LDMIA/STMIA R14!, {mask} run at system
// speed too, moving R14 on; `late_returns` keeps the core away after chosen
// accesses (chain-1 scans then do not reach it) for some status reads.
//
// Thumb, as far as the host's switches need it (instructions doubled on the
// bus): STR R0,[R0] puts R0 on the capture of scan s+3; MOV R0,PC loads
// `thumb_pc_read`; BX PC enters ARM state; the ARM BX R0 enters Thumb state at
// R0 when R0 is odd; LDR R0,[PC] takes R0 from scan s+3; the Thumb branch back
// behind a BREAKPT-marked NOP lets the core run, in Thumb state, from where
// BX R0 went. The debug status shows TBIT while `thumb` is set.
//
// Everything the host does is written to `events`, one line per action, with a
// run of equal lines folded into one with " xN".

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "support/fake_tap.h"

namespace quillox {

class FakeArm final : public TapDevice {
 public:
  std::uint32_t idcode = 0x3F0F0F0F;
  // Core registers R0-R15 and the CPSR. R15 is what an STM stores for the PC.
  std::vector<std::uint32_t> core = std::vector<std::uint32_t>(17, 0);
  std::map<std::uint32_t, std::uint32_t> memory;

  bool in_debug = false;
  // Whether the armed watchpoint stops a running core.
  bool stops_at_watchpoint = true;
  // Whether the core stops again after a system-speed access.
  bool returns_after_access = true;
  std::uint32_t status_in_debug = 0x09;
  std::uint32_t status_running = 0x00;
  bool thumb = false;
  std::uint32_t thumb_pc_read = 0;  // what MOV R0, PC reads
  std::uint32_t comms_control = 0;
  std::uint32_t comms_data = 0;
  // What the next reads of the comms control and data registers give, one value a
  // read, before they give comms_control and comms_data again.
  std::deque<std::uint32_t> comms_control_reads;
  std::deque<std::uint32_t> comms_data_reads;
  // System-speed accesses since the start, and for chosen ones (counted from
  // 1) how many debug status reads after it still show the core running.
  int accesses = 0;
  std::map<int, int> late_returns;
  // Chain-1 captures by scan number, for words the core model does not supply.
  std::map<int, std::uint32_t> bus_out;

  // Results.
  std::map<int, std::uint32_t> ice_registers;  // last value written to each
  std::uint32_t resumed_at = 0;
  bool resumed_in_thumb = false;
  int chain1_scans = 0;
  int core_clocks = 0;
  std::vector<std::string> events;
  void clear_events() {
    events.clear();
    last_event_.clear();
  }

  ScanBits capture_dr(int instruction) override;
  void update_dr(int instruction, const ScanBits& shifted_in) override;
  void update_ir(int instruction) override;
  void run_test_idle_clock() override;
  void tap_reset() override;
  void system_reset(bool asserted) override;

 private:
  void log(const std::string& event);
  void inject(std::uint32_t word, bool breakpoint);
  void restart();
  std::uint32_t status();

  int instruction_ = 0xE;
  int chain_ = 3;
  int pending_read_ = 0;
  bool restart_pending_ = false;
  bool in_tap_reset_ = false;
  bool system_speed_next_ = false;
  std::uint32_t system_speed_instruction_ = 0;
  std::uint32_t thumb_entered_at_ = 0;
  std::map<int, int> data_for_register_;  // chain-1 scan -> register loaded from it
  int away_reads_ = 0;                    // status reads until a late core is back
  std::string last_event_;
  int repeat_ = 0;
};

}  // namespace quillox

#endif
