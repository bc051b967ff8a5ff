#include "core_pacer.h"

#include <algorithm>

namespace qsim {

int CorePacer::run(Board& board, Clock::time_point now) {
  // The clocks the host's TCK cycles already gave the core count against the time owed,
  // so that a core the link keeps busy runs at the faster of the two, not at their sum.
  const std::uint64_t run_for_tck = board.take_clocks_run_for_tck();
  if (board.idle()) {
    last_ = now;
    owed_ = 0;
    board.run_core(0);  // a pending debug request or breakpoint still stops it
    return board.idle() ? kIdleWaitMs : 0;
  }
  if (clock_hz_ == 0) {
    board.run_core(kSlice);
    return board.idle() ? kIdleWaitMs : 0;
  }
  // After a long pause (the process stopped, the host busy elsewhere) the core catches
  // up 50 ms at most; clamping the pause to a second first keeps the product below
  // 2^64 for any clock up to 18 GHz.
  const std::uint64_t limit = std::max<std::uint64_t>(clock_hz_ / 20, 1);
  const auto pause = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::clamp<Clock::duration>(now - last_, Clock::duration::zero(), std::chrono::seconds(1)));
  const std::uint64_t cycles = static_cast<std::uint64_t>(pause.count()) * clock_hz_ / 1'000'000'000u;
  if (cycles > 0) {
    owed_ = std::min(owed_ + cycles, limit);
    last_ = now;
  }
  owed_ -= std::min(owed_, run_for_tck);
  if (owed_ > 0) {
    const std::uint64_t used = board.run_core(std::min(owed_, kSlice));
    owed_ = board.idle() || used >= owed_ ? 0 : owed_ - used;
  }
  if (board.idle()) return kIdleWaitMs;
  return owed_ > 0 ? 0 : 1;
}

}  // namespace qsim
