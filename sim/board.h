// The simulated board as its JTAG connector and reset lines see it: one ARM7TDMI TAP
// (IR length 4, IR capture 0001) with its scan chains, the core, EmbeddedICE, and the chip
// model around them (chip.h): the memory map and peripherals, and on the default quillox
// chip the flash-programming chains and the external NOR flash.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "arm_core.h"
#include "chip.h"
#include "embedded_ice.h"
#include "flash_mode.h"
#include "memory.h"
#include "shift_register.h"
#include "tap_state.h"

namespace qsim {

class TapChain;

namespace tap_instruction {
constexpr std::uint8_t kExtest = 0x0, kScanN = 0x2, kSamplePreload = 0x3, kRestart = 0x4, kClamp = 0x5, kHighZ = 0x7,
                       kClampZ = 0x9, kIntest = 0xC, kIdcode = 0xE, kBypass = 0xF;
}

struct BoardOptions {
  std::string chip = "quillox";         // one of chip_names()
  std::optional<std::uint32_t> idcode;  // the chip's own unless given
  std::uint32_t flash_id = 0x00C22249;  // quillox: the NOR flash's autoselect codes, manufacturer << 16 | device
  std::FILE* uart = stderr;             // the chip's serial output
  bool never_halt = false;
  bool still = false;  // the core stands at its resume address instead of running
};

class Board {
 public:
  explicit Board(const BoardOptions& options = {});
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // Other TAPs in series with this chip's on the connector (tap_chain.h). The pin
  // characters and TRST then go through the whole chain; set_pins and clock stay this
  // chip's TAP alone.
  void set_chain(std::unique_ptr<TapChain> chain);

  // The pins. TMS and TDI are sampled on the rising edge of TCK; TDO changes on the
  // falling edge.
  void set_pins(bool tck, bool tms, bool tdi) {
    if (tck && !tck_)
      rising_edge(tms, tdi);
    else if (!tck && tck_)
      falling_edge();
    tck_ = tck;
  }
  bool tdo() const { return tdo_; }
  // A run of pin requests in remote_bitbang's characters from `begin`: '0'..'7' as
  // set_pins with TCK<<2 | TMS<<1 | TDI, and 'R' writing TDO as '0' or '1' to `*answers`
  // (room for one per character), which it advances. Stops before any other character and
  // returns its index, or `size`.
  std::size_t apply_pin_characters(const char* data, std::size_t begin, std::size_t size, char*& answers);
  // Reset lines as the adapter drives them (true = asserted). Releasing SRST resets the
  // core; TRST holds the TAP in Test-Logic-Reset.
  void set_reset(bool trst, bool srst);

  // One full TCK cycle with the given TMS and TDI, for in-process drivers.
  void clock(bool tms, bool tdi) {
    set_pins(false, tms, tdi);
    set_pins(true, tms, tdi);
  }

  TapState tap_state() const { return state_; }
  std::uint8_t instruction() const { return instruction_; }
  std::uint8_t selected_chain() const { return chain_; }
  ArmCore& core() { return core_; }
  EmbeddedIce& ice() { return ice_; }
  Chip& chip() { return *chip_; }
  Bus& bus() { return chip_->bus(); }
  // The quillox chip's memory and flash-programming chains (only on that chip).
  Memory& memory() { return *chip_->board_memory(); }
  FlashMode& flash_mode() { return *chip_->flash_mode(); }

  // The core clocks TCK has given a running core since the last call: the pacer takes
  // them off the wall time it owes the core, so that they are not run twice.
  std::uint64_t take_clocks_run_for_tck() { return std::exchange(clocks_run_for_tck_, 0); }

  // The least number of core clocks a running core gets per TCK cycle. The debug logic
  // synchronises TCK to the core clock, so TCK is bounded by it: ARM's debug-probe manual
  // (DUI 0498, "About adaptive clocking") puts a fixed TCK at a sixth of the processor
  // clock at most, the rule NXP gives for the LPC2000's CCLK (the LPC2148 has no RTCK).
  // OpenOCD's lpc2xxx.cfg asks for an adapter eight times slower than the core, inside it.
  static constexpr std::uint64_t kCoreClocksPerTck = 6;

  // Let the core run at system speed for up to `cycles` clocks (it stops early in debug
  // state or on a branch to itself, unless the chip's timers can end the wait); the chip's
  // peripherals count the same clocks. Returns the clocks used.
  std::uint64_t run_core(std::uint64_t cycles);
  // Nothing changes by running: the core is idle and no peripheral will wake it.
  bool idle() const;

 private:
  enum class DataRegister { Bypass, Idcode, ScanSelect, Chain1, Chain2, Chain12, Chain13, OtherChain };
  // A host sends millions of pin changes for one memory transfer, so the usual edges
  // stay inline: a shift that stays in its Shift state, a move to a state with nothing
  // to do on entry, and TDO following the shift register.
  void rising_edge(bool tms, bool tdi) {
    ++tck_owed_;
    if (trst_) return;
    if (state_ == TapState::ShiftDr) {
      dr_.shift(tdi);
      if (!tms) return;
    } else if (state_ == TapState::ShiftIr) {
      ir_.shift(tdi);
      if (!tms) return;
    }
    TapState previous = state_;
    state_ = next_tap_state(state_, tms);
    if (state_ != previous && ((kStatesWithEntryWork >> static_cast<unsigned>(state_)) & 1) != 0) {
      enter_state(previous);
    }
  }
  void falling_edge() {
    if (state_ == TapState::ShiftDr)
      tdo_ = dr_.out();
    else if (state_ == TapState::ShiftIr)
      tdo_ = ir_.out();
  }
  static constexpr unsigned kStatesWithEntryWork =
      1u << static_cast<unsigned>(TapState::TestLogicReset) | 1u << static_cast<unsigned>(TapState::RunTestIdle) |
      1u << static_cast<unsigned>(TapState::CaptureDr) | 1u << static_cast<unsigned>(TapState::UpdateDr) |
      1u << static_cast<unsigned>(TapState::CaptureIr) | 1u << static_cast<unsigned>(TapState::UpdateIr);
  void enter_state(TapState previous);
  // Runs a running core for the TCK cycles since it last ran, before the TAP acts on a
  // state it enters: what Capture-DR samples and what Update-DR changes (a word for the
  // comms channel) then come after the core had the time the host's clocks gave it.
  void run_for_tck();
  std::size_t apply_own_pin_characters(const char* data, std::size_t begin, std::size_t size, char*& answers);
  std::size_t shift_dr_run(const char* data, std::size_t begin, std::size_t size, char*& answers);
  void capture_dr();
  void update_dr();
  void update_chain2();
  void test_logic_reset();
  DataRegister selected_data_register() const;

  BoardOptions options_;
  std::unique_ptr<TapChain> other_taps_;  // null: this chip's TAP alone on the connector
  std::unique_ptr<Chip> chip_;
  EmbeddedIce ice_;
  ArmCore core_;

  TapState state_ = TapState::TestLogicReset;
  bool tck_ = false;
  bool tdo_ = false;
  bool trst_ = false;
  bool srst_ = false;
  std::uint8_t instruction_ = tap_instruction::kIdcode;
  std::uint8_t chain_ = 3;
  ShiftRegister ir_;
  ShiftRegister dr_;
  DataRegister active_dr_ = DataRegister::Idcode;
  unsigned ice_address_ = 0;  // EmbeddedICE register named by the last chain 2 update
  bool ice_read_pending_ = false;
  std::uint64_t tck_owed_ = 0;            // TCK cycles whose core clocks have not run yet
  std::uint64_t clocks_run_for_tck_ = 0;  // core clocks run for TCK, for the pacer
  std::uint64_t clocks_ahead_ = 0;        // clocks the last run went past those owed
};

}  // namespace qsim
