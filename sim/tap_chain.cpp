#include "tap_chain.h"

#include <cerrno>
#include <cstdlib>

#include "board.h"

namespace qsim {

namespace {

constexpr std::size_t kMaxCells = 1u << 20;  // far beyond any real part, small enough to hold

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

bool parse_unsigned(const std::string& text, unsigned long& value) {
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtoul(text.c_str(), &end, 0);
  return *end == '\0' && errno == 0 && value <= 0xFFFFFFFFul;
}

bool parse_device(const std::string& item, ChainTapSpec& spec, std::string& error) {
  std::vector<std::string> fields = split(item, ':');
  const std::string& kind = fields[0];
  unsigned long ir_length = 0;
  if (kind == "bypass") {
    if (fields.size() != 2) {
      error = "'" + item + "': a BYPASS-only device is bypass:IRLEN";
      return false;
    }
  } else if (kind == "bscan") {
    if (fields.size() != 4 && fields.size() != 5) {
      error = "'" + item + "': a boundary-scan device is bscan:IRLEN:IDCODE:CELLS[:SEED]";
      return false;
    }
  } else {
    error = "'" + item + "': unknown device (chip, bypass:IRLEN or bscan:IRLEN:IDCODE:CELLS[:SEED])";
    return false;
  }
  if (!parse_unsigned(fields[1], ir_length) || ir_length < 2 || ir_length > 32) {
    error = "'" + item + "': the IR length must be a number from 2 to 32";
    return false;
  }
  spec.ir_length = static_cast<unsigned>(ir_length);
  spec.boundary_scan = kind == "bscan";
  if (!spec.boundary_scan) return true;

  unsigned long idcode = 0, cells = 0, seed = 0;
  if (!parse_unsigned(fields[2], idcode)) {
    error = "'" + item + "': the IDCODE must be a 32-bit number";
    return false;
  }
  // IEEE 1149.1: an IDCODE has bit 0 set, and manufacturer code 0x7F (bits 11-1) is
  // reserved, so that a debugger can tell a device from the end of a chain (all ones).
  if ((idcode & 1) == 0 || ((idcode >> 1) & 0x7FF) == 0x7F || idcode == 0xFFFFFFFFul) {
    error =
        "'" + item + "': an IDCODE has bit 0 set, a manufacturer code (bits 11-1) other than 0x7F, and is not all ones";
    return false;
  }
  if (!parse_unsigned(fields[3], cells) || cells < 1 || cells > kMaxCells) {
    error = "'" + item + "': the boundary register length must be a number from 1 to " + std::to_string(kMaxCells);
    return false;
  }
  seed = idcode;
  if (fields.size() == 5 && (!parse_unsigned(fields[4], seed) || seed == 0)) {
    error = "'" + item + "': the seed must be a non-zero 32-bit number";
    return false;
  }
  spec.idcode = static_cast<std::uint32_t>(idcode);
  spec.cells = cells;
  spec.seed = static_cast<std::uint32_t>(seed);
  return true;
}

std::uint32_t xorshift32(std::uint32_t x) {
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}

}  // namespace

bool parse_chain_spec(const std::string& text, ChainLayout& layout, std::string& error) {
  layout = {};
  bool seen_chip = false;
  for (const std::string& item : split(text, ',')) {
    if (item == "chip") {
      if (seen_chip) {
        error = "'chip' appears more than once";
        return false;
      }
      seen_chip = true;
      continue;
    }
    ChainTapSpec spec;
    if (!parse_device(item, spec, error)) return false;
    (seen_chip ? layout.after : layout.before).push_back(spec);
  }
  if (!seen_chip) {
    error = "no 'chip': the list must say where the chip's TAP is";
    return false;
  }
  return true;
}

bool boundary_pin(std::uint32_t seed, std::size_t cell) {
  std::uint32_t value = seed;
  for (std::size_t word = 0; word <= cell / 32; ++word) value = xorshift32(value);
  return ((value >> (cell % 32)) & 1) != 0;
}

ChainTap::ChainTap(const ChainTapSpec& spec) : spec_(spec) {
  ir_.reset(spec_.ir_length);
  dr_.reset(1);
  driven_.reset(spec_.boundary_scan ? spec_.cells : 1);
  test_logic_reset();
}

void ChainTap::set_trst(bool asserted) {
  trst_ = asserted;
  if (asserted) test_logic_reset();
}

void ChainTap::test_logic_reset() {
  state_ = TapState::TestLogicReset;
  // A device with an IDCODE register selects it; one without selects BYPASS.
  instruction_ = spec_.boundary_scan ? idcode_instruction() : bypass();
}

void ChainTap::rising_edge(bool tms, bool tdi) {
  if (trst_) return;
  if (state_ == TapState::ShiftDr)
    dr_.shift(tdi);
  else if (state_ == TapState::ShiftIr)
    ir_.shift(tdi);
  TapState previous = state_;
  state_ = next_tap_state(state_, tms);
  if (state_ == previous) return;
  switch (state_) {
    case TapState::TestLogicReset: test_logic_reset(); break;
    case TapState::CaptureIr:
      ir_.reset(spec_.ir_length);
      ir_.set(0, true);
      break;
    case TapState::UpdateIr: instruction_ = ir_.word(0, static_cast<int>(spec_.ir_length)); break;
    case TapState::CaptureDr: capture_dr(); break;
    case TapState::UpdateDr:
      if (active_dr_ == DataRegister::Boundary) driven_.words = dr_.words;
      break;
    default: break;
  }
}

void ChainTap::falling_edge() {
  if (state_ == TapState::ShiftDr)
    tdo_ = dr_.out();
  else if (state_ == TapState::ShiftIr)
    tdo_ = ir_.out();
}

void ChainTap::capture_dr() {
  active_dr_ = DataRegister::Bypass;
  if (spec_.boundary_scan) {
    if (instruction_ == idcode_instruction())
      active_dr_ = DataRegister::Idcode;
    else if (instruction_ == extest() || instruction_ == sample_preload())
      active_dr_ = DataRegister::Boundary;
  }
  switch (active_dr_) {
    case DataRegister::Bypass: dr_.reset(1); break;
    case DataRegister::Idcode:
      dr_.reset(32);
      dr_.set_word(0, 32, spec_.idcode);
      break;
    case DataRegister::Boundary:
      // SAMPLE/PRELOAD captures what the pins show; under EXTEST the device drives its
      // pins from the update stage, so the capture reads back what it drives.
      dr_.reset(spec_.cells);
      if (instruction_ == extest()) {
        dr_.words = driven_.words;
      } else {
        std::uint32_t pins = spec_.seed;
        for (std::size_t cell = 0; cell < spec_.cells; ++cell) {
          if (cell % 32 == 0) pins = xorshift32(pins);
          dr_.set(cell, ((pins >> (cell % 32)) & 1) != 0);
        }
      }
      break;
  }
}

TapChain::TapChain(const ChainLayout& layout) {
  for (const ChainTapSpec& spec : layout.before) before_.emplace_back(spec);
  for (const ChainTapSpec& spec : layout.after) after_.emplace_back(spec);
}

void TapChain::set_trst(bool asserted) {
  for (ChainTap& tap : before_) tap.set_trst(asserted);
  for (ChainTap& tap : after_) tap.set_trst(asserted);
}

// Each device takes the TDO its predecessor showed before this edge: on a rising edge all
// of them sample at once, and on a falling edge TDI does not matter.
void TapChain::set_pins(Board& chip, bool tck, bool tms, bool tdi) {
  bool in = tdi;
  for (ChainTap& tap : before_) {
    bool out = tap.tdo();
    tap.set_pins(tck, tms, in);
    in = out;
  }
  bool out = chip.tdo();
  chip.set_pins(tck, tms, in);
  in = out;
  for (ChainTap& tap : after_) {
    out = tap.tdo();
    tap.set_pins(tck, tms, in);
    in = out;
  }
  tdo_ = after_.empty() ? chip.tdo() : after_.back().tdo();
}

std::size_t TapChain::apply_pin_characters(Board& chip, const char* data, std::size_t begin, std::size_t size,
                                           char*& answers) {
  for (std::size_t i = begin; i < size; ++i) {
    char c = data[i];
    unsigned pins = static_cast<unsigned char>(c) - unsigned{'0'};
    if (pins < 8) {
      set_pins(chip, (pins & 4) != 0, (pins & 2) != 0, (pins & 1) != 0);
    } else if (c == 'R') {
      *answers++ = tdo_ ? '1' : '0';
    } else {
      return i;
    }
  }
  return size;
}

}  // namespace qsim
