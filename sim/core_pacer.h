// How the server's one thread shares its time between the running core and the socket.
// On a board the debug logic answers TCK whatever the core is doing, so the core runs in
// short slices with the socket looked at between them: a host that cannot emulate the
// clock in real time slows the core down, never the protocol's answers.
#pragma once
#include <chrono>
#include <cstdint>

#include "board.h"

namespace qsim {

class CorePacer {
 public:
  using Clock = std::chrono::steady_clock;

  // `clock_hz` 0: the core runs as fast as the host allows.
  CorePacer(std::uint64_t clock_hz, Clock::time_point start) : clock_hz_(clock_hz), last_(start) {}

  // Runs the core for the time up to `now` that it has not run yet, one slice at most, and
  // says how many milliseconds poll() may then wait: none while the core still has time
  // to run, one while it keeps pace, long when it is idle.
  int run(Board& board, Clock::time_point now);

  // Clocks between looks at the socket: a small fraction of a millisecond of host time,
  // also in a sanitizer build; the look (one poll()) costs about a microsecond.
  static constexpr std::uint64_t kSlice = 4'000;
  static constexpr int kIdleWaitMs = 200;  // to notice a stop request

 private:
  std::uint64_t clock_hz_;
  Clock::time_point last_;
  std::uint64_t owed_ = 0;  // clocks of core time not run yet
};

}  // namespace qsim
