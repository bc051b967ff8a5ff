#include "board.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include "sim_log.h"
#include "tap_chain.h"

namespace qsim {

namespace {
constexpr std::size_t kChain1Length = 33;
constexpr std::size_t kChain2Length = 38;
constexpr std::size_t kOtherChainLength = 32;

std::uint32_t reverse_bits(std::uint32_t value) {
  value = ((value >> 1) & 0x55555555u) | ((value & 0x55555555u) << 1);
  value = ((value >> 2) & 0x33333333u) | ((value & 0x33333333u) << 2);
  value = ((value >> 4) & 0x0F0F0F0Fu) | ((value & 0x0F0F0F0Fu) << 4);
  value = ((value >> 8) & 0x00FF00FFu) | ((value & 0x00FF00FFu) << 8);
  return (value >> 16) | (value << 16);
}

std::unique_ptr<Chip> chip_for(const BoardOptions& options) {
  ChipOptions chip_options;
  chip_options.flash_id = options.flash_id;
  chip_options.uart = options.uart;
  std::unique_ptr<Chip> chip = make_chip(options.chip, chip_options);
  assert(chip && "the chip name is checked against chip_names() first");
  return chip;
}

}  // namespace

Board::Board(const BoardOptions& options) : options_(options), chip_(chip_for(options)), core_(chip_->bus(), ice_) {
  core_.connect_interrupts(chip_->interrupt_lines());
  const Chip::TrapWindow trap = chip_->trap_window();
  core_.set_trap(trap.base, trap.size, chip_.get());
  core_.set_never_halt(options.never_halt);
  core_.set_still(options.still);
  ir_.reset(4);
  dr_.reset(kOtherChainLength);
  core_.system_reset();
}

Board::~Board() = default;

void Board::set_chain(std::unique_ptr<TapChain> chain) { other_taps_ = std::move(chain); }

void Board::set_reset(bool trst, bool srst) {
  if (trst && !trst_) log_event("TRST asserted");
  trst_ = trst;
  if (other_taps_) other_taps_->set_trst(trst);
  if (trst) test_logic_reset();
  if (srst && !srst_) log_event("system reset asserted");
  if (!srst && srst_) {
    core_.system_reset();
    chip_->reset();
    core_.check_debug_entry();
  }
  srst_ = srst;
}

std::size_t Board::apply_pin_characters(const char* data, std::size_t begin, std::size_t size, char*& answers) {
  std::size_t end = 0;
  if (other_taps_) {
    end = other_taps_->apply_pin_characters(*this, data, begin, size, answers);
  } else {
    end = apply_own_pin_characters(data, begin, size, answers);
  }
  // Clocks in a state with nothing to do on entry (Run-Test/Idle) count as well.
  run_for_tck();
  return end;
}

std::size_t Board::apply_own_pin_characters(const char* data, std::size_t begin, std::size_t size, char*& answers) {
  std::size_t i = begin;
  if (state_ == TapState::ShiftDr && dr_.words.size() == 1 && !trst_) i = shift_dr_run(data, i, size, answers);
  while (i < size) {
    char c = data[i++];
    unsigned pins = static_cast<unsigned char>(c) - unsigned{'0'};
    if (pins < 8) {
      set_pins((pins & 4) != 0, (pins & 2) != 0, (pins & 1) != 0);
      if (state_ == TapState::ShiftDr && dr_.words.size() == 1 && !trst_) {
        i = shift_dr_run(data, i, size, answers);
      }
    } else if (c == 'R') {
      *answers++ = tdo_ ? '1' : '0';
    } else {
      return i - 1;
    }
  }
  return i;
}

// Most characters of a transfer are the data scans of chains 1 and 2, which fit one word:
// in Shift-DR the register, TCK and TDO are kept in locals until the TAP is about to leave
// the state (a rising edge with TMS high, which set_pins then takes) or a character needs
// more than the pins.
std::size_t Board::shift_dr_run(const char* data, std::size_t begin, std::size_t size, char*& answers) {
  std::uint64_t value = dr_.words[0];
  const unsigned top = static_cast<unsigned>((dr_.bits - 1) % 64);
  std::size_t i = begin;
  bool tck = tck_;
  char tdo = tdo_ ? '1' : '0';
  char* out = answers;
  std::size_t shifted = 0;
  for (; i < size; ++i) {
    const char c = data[i];
    if (c == 'R') {
      *out++ = tdo;
      continue;
    }
    const unsigned pins = static_cast<unsigned char>(c) - unsigned{'0'};
    if (pins >= 8) break;
    const bool high = (pins & 4) != 0;
    if (high && !tck) {
      if ((pins & 2) != 0) break;
      value = (value >> 1) | (std::uint64_t{pins & 1} << top);  // rising edge: TDI in at the far end
      ++shifted;
    } else if (!high && tck) {
      tdo = (value & 1) != 0 ? '1' : '0';  // falling edge: the next bit to TDO
    }
    tck = high;
  }
  tck_ = tck;
  dr_.words[0] = value;
  dr_.shifted += shifted;
  tck_owed_ += shifted;
  tdo_ = tdo == '1';
  answers = out;
  return i;
}

void Board::run_for_tck() {
  std::uint64_t clocks = tck_owed_ * kCoreClocksPerTck;
  tck_owed_ = 0;
  if (clocks == 0 || srst_ || idle()) {
    clocks_ahead_ = 0;
    return;
  }
  // The core stops only between instructions, so a run may end a clock or two past what
  // was owed; the next run is that much shorter. Rounding every run up instead would lock
  // the core's phase to the host's scans, so that a halt always fell on the same few
  // instructions of a loop, unlike on a board, where TCK and the core clock are unrelated.
  if (clocks <= clocks_ahead_) {
    clocks_ahead_ -= clocks;
    return;
  }
  clocks -= clocks_ahead_;
  const std::uint64_t used = run_core(clocks);
  clocks_run_for_tck_ += used;
  clocks_ahead_ = used > clocks ? used - clocks : 0;
}

void Board::enter_state(TapState previous) {
  run_for_tck();
  switch (state_) {
    case TapState::TestLogicReset: test_logic_reset(); break;
    case TapState::RunTestIdle:
      if (previous == TapState::TestLogicReset) break;
      if (instruction_ == tap_instruction::kIntest && chain_ == 1) {
        core_.debug_clock();
      } else if (instruction_ == tap_instruction::kRestart) {
        core_.restart();
      }
      break;
    case TapState::CaptureDr: capture_dr(); break;
    case TapState::UpdateDr: update_dr(); break;
    case TapState::CaptureIr:
      ir_.reset(4);
      ir_.set(0, true);  // IR capture 0001
      break;
    case TapState::UpdateIr:
      instruction_ = static_cast<std::uint8_t>(ir_.word(0, 4));
      log_event("IR <- 0x%X", instruction_);
      break;
    default: break;
  }
}

void Board::test_logic_reset() {
  state_ = TapState::TestLogicReset;
  instruction_ = tap_instruction::kIdcode;
  chain_ = 3;  // the scan chain select register resets to chain 3
  active_dr_ = DataRegister::Idcode;
}

Board::DataRegister Board::selected_data_register() const {
  switch (instruction_) {
    case tap_instruction::kIdcode: return DataRegister::Idcode;
    case tap_instruction::kScanN: return DataRegister::ScanSelect;
    case tap_instruction::kIntest:
    case tap_instruction::kExtest:
    case tap_instruction::kSamplePreload:
      switch (chain_) {
        case 1: return DataRegister::Chain1;
        case 2: return DataRegister::Chain2;
        case 12: return chip_->flash_mode() ? DataRegister::Chain12 : DataRegister::OtherChain;
        case 13: return chip_->flash_mode() ? DataRegister::Chain13 : DataRegister::OtherChain;
        default: return DataRegister::OtherChain;
      }
    default: return DataRegister::Bypass;  // BYPASS, RESTART, CLAMP, HIGHZ, CLAMPZ, unused codes
  }
}

void Board::capture_dr() {
  active_dr_ = selected_data_register();
  switch (active_dr_) {
    case DataRegister::Bypass: dr_.reset(1); break;
    case DataRegister::Idcode:
      dr_.reset(32);
      dr_.set_word(0, 32, options_.idcode.value_or(chip_->idcode()));
      break;
    case DataRegister::ScanSelect:
      dr_.reset(4);
      dr_.set(3, true);  // captures 1000
      break;
    case DataRegister::Chain1: {
      // BREAKPT first, then the data bus from bit 31 down to bit 0.
      dr_.reset(kChain1Length);
      dr_.set(0, core_.captured_breakpt());
      core_.chain1_captured();
      dr_.set_word(1, 32, reverse_bits(core_.bus_word()));
      break;
    }
    case DataRegister::Chain2: {
      dr_.reset(kChain2Length);
      std::uint32_t value = 0;
      if (ice_read_pending_) {
        value = ice_.read(ice_address_, core_.signals());
      }
      dr_.set_word(0, 32, value);
      break;
    }
    case DataRegister::Chain12: dr_.reset(FlashMode::kChain12Length); break;
    case DataRegister::Chain13: {
      dr_.reset(FlashMode::kChain13Length);
      std::vector<std::uint8_t> bits = chip_->flash_mode()->capture_chain13();
      for (std::size_t i = 0; i < bits.size(); ++i) dr_.set(i, bits[i]);
      break;
    }
    case DataRegister::OtherChain: dr_.reset(kOtherChainLength); break;
  }
}

void Board::update_dr() {
  switch (active_dr_) {
    case DataRegister::ScanSelect:
      chain_ = static_cast<std::uint8_t>(dr_.word(0, 4));
      log_event("scan chain %u selected", chain_);
      break;
    case DataRegister::Chain1:
      if (instruction_ == tap_instruction::kIntest) {
        core_.latch_scan_input(reverse_bits(dr_.word(1, 32)), dr_.at(0));
      }
      break;
    case DataRegister::Chain2: update_chain2(); break;
    case DataRegister::Chain12: chip_->flash_mode()->update_chain12(dr_.frame()); break;
    case DataRegister::Chain13: chip_->flash_mode()->update_chain13(dr_.frame()); break;
    default: break;
  }
}

void Board::update_chain2() {
  std::uint32_t data = dr_.word(0, 32);
  unsigned address = dr_.word(32, 5);
  bool write = dr_.at(37);
  ice_address_ = address;
  ice_read_pending_ = !write;
  if (!write) return;
  ice_.write(address, data);
  // A core held in reset fetches nothing and takes no debug request until
  // nRESET is released (ARM7TDMI TRM, "Reset"); the EmbeddedICE registers are
  // reached all the same, since only the TAP's reset touches the debug logic.
  if (!srst_) core_.check_debug_entry();
}

std::uint64_t Board::run_core(std::uint64_t cycles) {
  if (srst_) return 0;  // held in reset: the core does not run
  if (!chip_->clocked()) return core_.run(cycles);
  // The core runs no further than the next peripheral event, so a timer's interrupt
  // reaches it within an instruction or two; a core waiting in a loop lets time pass.
  std::uint64_t used = 0;
  while (used < cycles) {
    const std::uint64_t slice = std::max<std::uint64_t>(std::min(cycles - used, chip_->cycles_to_event()), 1);
    std::uint64_t ran = core_.run(slice);
    if (core_.stopped()) {
      chip_->tick(ran);
      return used + ran;
    }
    if (ran == 0) {
      if (chip_->cycles_to_event() == BusDevice::kNever) break;
      ran = slice;
    }
    chip_->tick(ran);
    used += ran;
  }
  return used;
}

bool Board::idle() const {
  if (!core_.idle()) return false;
  return core_.stopped() || !chip_->clocked() || chip_->cycles_to_event() == BusDevice::kNever;
}

}  // namespace qsim
