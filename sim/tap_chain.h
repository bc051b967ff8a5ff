// Other TAPs wired in series with the chip's on one JTAG connector (--chain): TDI enters
// the first device, each device's TDO feeds the next one's TDI, and the last one drives
// the connector's TDO. All of them share TCK, TMS and TRST, so they move through the
// TAP state graph together.
//
// Two kinds of device besides the chip:
// - a BYPASS-only TAP with a given IR length: every instruction selects the 1-bit BYPASS
//   register, and it has no IDCODE (after Test-Logic-Reset a DR scan shows one 0 bit);
// - a boundary-scan device, CPLD-like: a given IR length, IDCODE, BYPASS, SAMPLE/PRELOAD
//   and EXTEST over a boundary register of a given number of cells. Its pins show a
//   fixed pattern made from a seed, so captures are the same in every run.
// Every IR capture loads 0...01 (the two bits nearest TDO are 01, as IEEE 1149.1 wants).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shift_register.h"
#include "tap_state.h"

namespace qsim {

class Board;

struct ChainTapSpec {
  unsigned ir_length = 2;
  bool boundary_scan = false;  // false: BYPASS only
  std::uint32_t idcode = 0;
  std::size_t cells = 0;   // boundary register length
  std::uint32_t seed = 0;  // pin pattern; non-zero
};

// The chain in TDI-to-TDO order around the chip's TAP.
struct ChainLayout {
  std::vector<ChainTapSpec> before;  // between TDI and the chip
  std::vector<ChainTapSpec> after;   // between the chip and TDO
};

// Parses "ITEM,ITEM,..." from TDI to TDO, one ITEM being "chip" (exactly once),
// "bypass:IRLEN" or "bscan:IRLEN:IDCODE:CELLS[:SEED]". On failure returns false with
// `error` saying what is wrong.
bool parse_chain_spec(const std::string& text, ChainLayout& layout, std::string& error);

// The pattern a boundary-scan device's pins show: cell i (0 nearest TDO) reads bit i % 32
// of the (i / 32 + 1)-th xorshift32 value (shifts 13, 17, 5) starting from the seed.
bool boundary_pin(std::uint32_t seed, std::size_t cell);

class ChainTap {
 public:
  explicit ChainTap(const ChainTapSpec& spec);

  // Instruction codes of a boundary-scan device with IR length n: EXTEST all zeros,
  // SAMPLE/PRELOAD 1, IDCODE all ones but bit 0, BYPASS all ones; other codes select
  // BYPASS, as the standard requires of unused codes.
  std::uint32_t extest() const { return 0; }
  std::uint32_t sample_preload() const { return 1; }
  std::uint32_t idcode_instruction() const { return all_ones() & ~1u; }
  std::uint32_t bypass() const { return all_ones(); }

  void set_pins(bool tck, bool tms, bool tdi) {
    if (tck && !tck_)
      rising_edge(tms, tdi);
    else if (!tck && tck_)
      falling_edge();
    tck_ = tck;
  }
  bool tdo() const { return tdo_; }
  void set_trst(bool asserted);

  TapState tap_state() const { return state_; }
  std::uint32_t instruction() const { return instruction_; }

 private:
  enum class DataRegister { Bypass, Idcode, Boundary };
  std::uint32_t all_ones() const { return spec_.ir_length >= 32 ? 0xFFFFFFFFu : (1u << spec_.ir_length) - 1; }
  void rising_edge(bool tms, bool tdi);
  void falling_edge();
  void test_logic_reset();
  void capture_dr();

  ChainTapSpec spec_;
  TapState state_ = TapState::TestLogicReset;
  bool tck_ = false;
  bool tdo_ = false;
  bool trst_ = false;
  std::uint32_t instruction_ = 0;
  DataRegister active_dr_ = DataRegister::Bypass;
  ShiftRegister ir_;
  ShiftRegister dr_;
  ShiftRegister driven_;  // the boundary register's update stage: what EXTEST drives on the pins
};

// The devices around the chip, and the pin path through them.
class TapChain {
 public:
  explicit TapChain(const ChainLayout& layout);

  // Board::apply_pin_characters for a chain: every device sees each character's TCK and
  // TMS, TDI passes along the chain, 'R' answers the last device's TDO.
  std::size_t apply_pin_characters(Board& chip, const char* data, std::size_t begin, std::size_t size, char*& answers);
  void set_trst(bool asserted);

 private:
  void set_pins(Board& chip, bool tck, bool tms, bool tdi);

  std::vector<ChainTap> before_;
  std::vector<ChainTap> after_;
  bool tdo_ = false;
};

}  // namespace qsim
