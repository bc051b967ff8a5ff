#ifndef QUILLOX_TESTS_SUPPORT_FAKE_TAP_H
#define QUILLOX_TESTS_SUPPORT_FAKE_TAP_H

// A pin-level JTAG TAP for tests. It watches the Wiggler's data register as the
// in-memory port sees it, follows the TAP state machine on TCK's rising edges,
// puts TDO out on falling edges, and hands whole scans to a device model that
// says what each data register captures and what an update does.

#include <cstdint>
#include <vector>

#include "support/memory_port.h"

namespace quillox {

enum class TapState {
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

// Bits in shift order: element 0 is shifted first.
using ScanBits = std::vector<std::uint8_t>;

struct TapDevice {
  virtual ~TapDevice() = default;
  // What the data register selected by `instruction` loads in Capture-DR.
  virtual ScanBits capture_dr(int instruction) = 0;
  // The bits shifted in, in order, when the TAP passes Update-DR.
  virtual void update_dr(int instruction, const ScanBits& shifted_in) = 0;
  // A new instruction took effect in Update-IR.
  virtual void update_ir(int /*instruction*/) {}
  // A rising TCK edge found the TAP in Run-Test/Idle (after the move into it).
  virtual void run_test_idle_clock() {}
  // Test-Logic-Reset was entered.
  virtual void tap_reset() {}
  // The reset line (data bit 0 low) changed.
  virtual void system_reset(bool /*asserted*/) {}
};

class FakeTap final : public PinModel {
 public:
  explicit FakeTap(TapDevice& device) : device_(device) {}

  void on_data_write(std::uint8_t value) override;
  std::uint8_t status_byte() override { return tdo_ ? 0x7F : 0xFF; }

  TapState state() const { return state_; }
  int instruction() const { return instruction_; }
  int clocks() const { return clocks_; }
  // Instruction scans and data scans seen, by the value that reached Update.
  std::vector<int> instructions_loaded;

 private:
  void rising_edge(bool tms, bool tdi);
  static TapState next_state(TapState state, bool tms);

  TapDevice& device_;
  TapState state_ = TapState::TestLogicReset;
  std::uint8_t last_ = 0x01;
  bool tdo_ = false;
  int instruction_ = 0xE;  // IDCODE after reset
  int clocks_ = 0;
  ScanBits shift_register_;
  ScanBits shifted_in_;
};

// The simplest device: IDCODE answers a fixed code, every other instruction
// selects a one-bit bypass register.
class IdcodeDevice final : public TapDevice {
 public:
  explicit IdcodeDevice(std::uint32_t idcode) : idcode_(idcode) {}
  ScanBits capture_dr(int instruction) override;
  void update_dr(int, const ScanBits&) override {}

 private:
  std::uint32_t idcode_;
};

// Helpers for tests that build or read scans.
ScanBits bits_of(std::uint64_t value, int count);
std::uint64_t value_of(const ScanBits& bits, int first, int count);

}  // namespace quillox

#endif
