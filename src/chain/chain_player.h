#ifndef QUILLOX_CHAIN_CHAIN_PLAYER_H
#define QUILLOX_CHAIN_CHAIN_PLAYER_H

// What the SVF and XSVF players share: the TAP walked by state names, scans
// of the whole chain from any stable state to any other, idle clocks and
// waits, a TCK rate held under a given bound, and the TDO check.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chain/tap_walk.h"
#include "tap/tap.h"

namespace quillox {

class ChainPlayer {
 public:
  // Starts from where every operation of the tap leaves it (Run-Test/Idle,
  // Update-IR or Update-DR): one idle clock makes that Run-Test/Idle.
  explicit ChainPlayer(Tap& tap);
  ChainPlayer(const ChainPlayer&) = delete;
  ChainPlayer& operator=(const ChainPlayer&) = delete;

  TapState state() const { return state_; }
  // Walks to `state` on the shortest path (five TMS-high clocks for Test-Logic-Reset).
  void go_to(TapState state);
  // One clock that must lead to `state`; false (nothing clocked) when it cannot.
  bool step_to(TapState state);

  // Walks through Capture-IR or Capture-DR into Shift, shifts `nbits` bits
  // (capture when not null, waited for), then walks to `end`. 0, or -1 when
  // the link is lost.
  int scan(bool instruction, const std::uint8_t* tdi, std::uint8_t* capture, std::size_t nbits, TapState end) {
    return shift_piece(instruction, tdi, capture, nbits, true, end);
  }
  // A piece of a scan: as scan(), but a TAP already in Shift-IR or Shift-DR
  // shifts on without a new capture, and unless `last` it stays there.
  int shift_piece(bool instruction, const std::uint8_t* tdi, std::uint8_t* capture, std::size_t nbits, bool last,
                  TapState end);

  // `count` clocks in the present state (TMS high in Test-Logic-Reset, else low).
  void clock_here(std::uint64_t count);
  // Sends what is held and waits at least `seconds` from now.
  void wait(double seconds);

  // The TCK rate's upper bound in Hz (0: none). Each statement's clocks then
  // take at least count / rate, made up by a wait at its end.
  void set_max_frequency(double hz) { max_hz_ = hz; }
  void begin_statement();
  void end_statement();

  // Leaves the chain in Run-Test/Idle and tells the tap that it was walked.
  void finish();

  bool link_failed() { return tap_.link_failed(); }

 private:
  void clock(int tms);

  Tap& tap_;
  TapState state_ = TapState::Idle;
  double max_hz_ = 0;
  std::uint64_t statement_clocks_ = 0;
  std::chrono::steady_clock::time_point statement_start_;
};

// The first bit where `captured` and `expected` differ under `mask` (all bits
// when mask is null), or none.
std::optional<std::size_t> first_tdo_mismatch(const std::vector<std::uint8_t>& captured,
                                              const std::vector<std::uint8_t>& expected,
                                              const std::vector<std::uint8_t>* mask, std::size_t nbits);

// `nbits` bits as hex, most significant digit first (as SVF writes them).
std::string bits_as_hex(const std::vector<std::uint8_t>& bits, std::size_t nbits);

// A mismatch in one line: expected, read and mask as hex (for up to 256 bits)
// and the first bit that differs.
std::string describe_tdo_mismatch(const std::vector<std::uint8_t>& captured, const std::vector<std::uint8_t>& expected,
                                  const std::vector<std::uint8_t>* mask, std::size_t nbits, std::size_t first);

}  // namespace quillox

#endif
