#include "support/fake_tap.h"

#include "port/parallel_port.h"

namespace quillox {

void FakeTap::on_data_write(std::uint8_t value) {
  const bool tck_was_high = (last_ & kWiggler.tck) != 0;
  const bool tck_high = (value & kWiggler.tck) != 0;
  const bool reset_was_asserted = (last_ & kWiggler.nsrst) == 0;
  const bool reset_asserted = (value & kWiggler.nsrst) == 0;
  last_ = value;
  if (reset_asserted != reset_was_asserted) device_.system_reset(reset_asserted);
  if (tck_was_high && !tck_high) {
    // Falling edge: the shift register's first bit drives TDO while shifting.
    if ((state_ == TapState::ShiftDr || state_ == TapState::ShiftIr) && !shift_register_.empty()) {
      tdo_ = shift_register_.front() != 0;
    }
  } else if (!tck_was_high && tck_high) {
    rising_edge((value & kWiggler.tms) != 0, (value & kWiggler.tdi) != 0);
  }
}

void FakeTap::rising_edge(bool tms, bool tdi) {
  ++clocks_;
  if (state_ == TapState::ShiftDr || state_ == TapState::ShiftIr) {
    if (!shift_register_.empty()) {
      shift_register_.erase(shift_register_.begin());
      shift_register_.push_back(tdi ? 1 : 0);
    }
    shifted_in_.push_back(tdi ? 1 : 0);
  }
  state_ = next_state(state_, tms);
  switch (state_) {
    case TapState::TestLogicReset:
      instruction_ = 0xE;
      device_.tap_reset();
      break;
    case TapState::CaptureDr:
      shift_register_ = device_.capture_dr(instruction_);
      if (shift_register_.empty()) shift_register_.push_back(0);
      shifted_in_.clear();
      break;
    case TapState::CaptureIr:
      shift_register_ = {1, 0, 0, 0};  // IR capture 0001, bit 0 first
      shifted_in_.clear();
      break;
    case TapState::UpdateDr: device_.update_dr(instruction_, shifted_in_); break;
    case TapState::UpdateIr: {
      int loaded = 0;
      const std::size_t n = shifted_in_.size();
      for (std::size_t i = 0; i < 4 && i < n; ++i) loaded |= shifted_in_[n - 4 + i] << i;
      if (n < 4) loaded = 0xF;
      instruction_ = loaded;
      instructions_loaded.push_back(loaded);
      device_.update_ir(loaded);
      break;
    }
    case TapState::RunTestIdle: device_.run_test_idle_clock(); break;
    default: break;
  }
}

TapState FakeTap::next_state(TapState state, bool tms) {
  using S = TapState;
  switch (state) {
    case S::TestLogicReset: return tms ? S::TestLogicReset : S::RunTestIdle;
    case S::RunTestIdle: return tms ? S::SelectDr : S::RunTestIdle;
    case S::SelectDr: return tms ? S::SelectIr : S::CaptureDr;
    case S::CaptureDr: return tms ? S::Exit1Dr : S::ShiftDr;
    case S::ShiftDr: return tms ? S::Exit1Dr : S::ShiftDr;
    case S::Exit1Dr: return tms ? S::UpdateDr : S::PauseDr;
    case S::PauseDr: return tms ? S::Exit2Dr : S::PauseDr;
    case S::Exit2Dr: return tms ? S::UpdateDr : S::ShiftDr;
    case S::UpdateDr: return tms ? S::SelectDr : S::RunTestIdle;
    case S::SelectIr: return tms ? S::TestLogicReset : S::CaptureIr;
    case S::CaptureIr: return tms ? S::Exit1Ir : S::ShiftIr;
    case S::ShiftIr: return tms ? S::Exit1Ir : S::ShiftIr;
    case S::Exit1Ir: return tms ? S::UpdateIr : S::PauseIr;
    case S::PauseIr: return tms ? S::Exit2Ir : S::PauseIr;
    case S::Exit2Ir: return tms ? S::UpdateIr : S::ShiftIr;
    case S::UpdateIr: return tms ? S::SelectDr : S::RunTestIdle;
  }
  return S::TestLogicReset;
}

ScanBits IdcodeDevice::capture_dr(int instruction) {
  if (instruction == 0xE) return bits_of(idcode_, 32);
  return {0};
}

ScanBits bits_of(std::uint64_t value, int count) {
  ScanBits bits(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) bits[static_cast<std::size_t>(i)] = (value >> i) & 1;
  return bits;
}

std::uint64_t value_of(const ScanBits& bits, int first, int count) {
  std::uint64_t value = 0;
  for (int i = 0; i < count && static_cast<std::size_t>(first + i) < bits.size(); ++i) {
    value |= static_cast<std::uint64_t>(bits[static_cast<std::size_t>(first + i)] & 1) << i;
  }
  return value;
}

}  // namespace quillox
