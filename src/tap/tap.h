#ifndef QUILLOX_TAP_TAP_H
#define QUILLOX_TAP_TAP_H

// The TAP sequencer: walks the target's JTAG TAP controller with the cable's
// pin operations, scans the 4-bit instruction register and data registers of
// any length, selects ARM7TDMI scan chains, and traces every scan bit by bit.
//
// Bit buffers hold the bits of a scan in shift order: bit k is bit (k mod 8) of
// byte (k div 8), so a little-endian 32-bit word is shifted from its bit 0 up.
// Every operation leaves the TAP in Run-Test/Idle, Update-IR or Update-DR, the
// states a scan may start from.

#include <cstdint>
#include <vector>

#include "output/output.h"
#include "port/cable.h"

// ARM7TDMI TAP instructions used by the tool.
constexpr int TAP_SCAN_N = 0x2;
constexpr int TAP_RESTART = 0x4;
constexpr int TAP_INTEST = 0xC;
constexpr int TAP_IDCODE = 0xE;

// "No chain selected": the next select_chain scans whatever it is asked for.
constexpr std::uint8_t NO_CHAIN = 0xFF;

class Tap {
 public:
  Tap(Cable& cable, Output& out) : cable_(cable), out_(out) {}
  Tap(const Tap&) = delete;
  Tap& operator=(const Tap&) = delete;

  Cable& cable() { return cable_; }
  // The channels the scan trace goes to.
  Output& out() { return out_; }

  // One TCK cycle with the given TMS level (not traced).
  void clock(int tms) { cable_.clock(tms); }

  // Five clocks with TMS high (Test-Logic-Reset from any state), one with TMS
  // low (Run-Test/Idle). Not traced; the selected chain is not forgotten.
  void reset();

  // Loads the low 4 bits of `instruction` into the instruction register; ends in Update-IR.
  void scan_ir(int instruction);

  // Shifts `nbits` (at least 1) bits of `data` (zeros when null) through the
  // selected data register, storing what comes out in `capture` (discarded
  // when null); ends in Update-DR. `capture` and `data` may be the same buffer.
  void scan_dr(std::uint8_t* capture, const std::uint8_t* data, int nbits);

  // The shifting part of a scan, from Shift-IR or Shift-DR to the Exit1 state.
  void shift_bits(std::uint8_t* capture, const std::uint8_t* data, int nbits);

  // Selects a scan chain with SCAN_N and INTEST, unless it is the chain last
  // selected. Only the low 8 bits count; NO_CHAIN scans nothing and forgets the
  // selection.
  void select_chain(int chain);

  // The chain last selected, NO_CHAIN for none.
  std::uint8_t current_chain() const { return current_chain_; }

  // Reads the 32-bit identification code through the IDCODE instruction. The
  // instruction register then no longer holds INTEST: no chain counts as selected.
  std::uint32_t read_idcode();

 private:
  Cable& cable_;
  Output& out_;
  std::uint8_t current_chain_ = NO_CHAIN;
  // Scratch space reused by every scan, so the per-bit path allocates nothing once warm.
  std::vector<std::uint8_t> data_copy_;
  std::vector<std::uint8_t> samples_;
};

#endif
