// How the server shares its thread between the running core and the socket: whatever the
// host's speed, the socket is looked at after at most one slice of core clocks, and the
// core still gets the time that has passed (up to the catch-up limit).
#include <gtest/gtest.h>

#include <chrono>

#include "board.h"
#include "core_pacer.h"

using qsim::Board;
using qsim::CorePacer;
using namespace std::chrono_literals;

namespace {

constexpr std::uint32_t kProgram = 0x40000000;

// A core counting in r0 for ever: ADD r0, r0, #1 (1 clock); B back (3 clocks).
struct CountingBoard {
  Board board;
  CountingBoard() {
    board.memory().write(kProgram, 0xE2800001, 4);
    board.memory().write(kProgram + 4, 0xEAFFFFFD, 4);
    board.core().system_reset(kProgram);
  }
  std::uint64_t instructions() { return board.core().instructions_executed(); }
};

// Calls run() at `now` until it would let poll() wait; returns the calls made, each of which
// may have run the core for one slice (two instructions per four clocks) at most.
int run_until_caught_up(CorePacer& pacer, CountingBoard& counting, CorePacer::Clock::time_point now) {
  int calls = 0;
  for (;;) {
    const std::uint64_t before = counting.instructions();
    const int wait = pacer.run(counting.board, now);
    ++calls;
    EXPECT_LE(counting.instructions() - before, CorePacer::kSlice / 2 + 1);
    if (wait != 0 || calls > 10'000) return calls;
  }
}

}  // namespace

TEST(CorePacer, AHostBehindTheClockLooksAtTheSocketAfterEverySliceAndCatchesUpFiftyMilliseconds) {
  CountingBoard counting;
  const auto start = CorePacer::Clock::now();
  CorePacer pacer(20'000'000, start);
  // Ten seconds with the thread elsewhere: the core is owed 50 ms, one million clocks.
  const int calls = run_until_caught_up(pacer, counting, start + 10s);
  EXPECT_GE(calls, 1'000'000 / static_cast<int>(CorePacer::kSlice));
  EXPECT_NEAR(static_cast<double>(counting.instructions()), 500'000.0, 2.0);
  // Keeping pace from there: a millisecond later it runs a millisecond's clocks.
  run_until_caught_up(pacer, counting, start + 10s + 1ms);
  EXPECT_NEAR(static_cast<double>(counting.instructions()), 510'000.0, 4.0);
  EXPECT_EQ(pacer.run(counting.board, start + 10s + 1ms), 1) << "nothing owed: poll() waits for the next byte";
}

TEST(CorePacer, AsFastAsTheHostAllowsRunsOneSliceBetweenLooks) {
  CountingBoard counting;
  const auto start = CorePacer::Clock::now();
  CorePacer pacer(0, start);
  for (int call = 1; call <= 3; ++call) {
    EXPECT_EQ(pacer.run(counting.board, start), 0);
    EXPECT_NEAR(static_cast<double>(counting.instructions()), call * CorePacer::kSlice / 2.0, 2.0);
  }
}

TEST(CorePacer, TimeSpentIdleIsNotCaughtUp) {
  CountingBoard counting;
  const auto start = CorePacer::Clock::now();
  CorePacer pacer(20'000'000, start);
  counting.board.core().set_still(true);
  EXPECT_EQ(pacer.run(counting.board, start + 5s), CorePacer::kIdleWaitMs);
  counting.board.core().set_still(false);
  EXPECT_EQ(pacer.run(counting.board, start + 5s), 1);
  EXPECT_EQ(counting.instructions(), 0u);
}
