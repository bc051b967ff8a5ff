// How the server shares its thread between the running core and the socket: whatever the
// host's speed, the socket is looked at after at most one slice of core clocks, and the
// core still gets the time that has passed (up to the catch-up limit).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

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

namespace {

// The pin characters of IDCODE data scans, from Test-Logic-Reset or Run-Test/Idle to
// Run-Test/Idle and back to it after each, as a host sends them in one socket write: per
// TCK cycle one character with TCK low, one with it high.
std::string idcode_scans(int scans, int& tck_cycles) {
  std::vector<bool> tms = {false};  // Run-Test/Idle
  for (int scan = 0; scan < scans; ++scan) {
    tms.insert(tms.end(), {true, false, false});  // Select-DR, Capture-DR, Shift-DR
    for (int bit = 0; bit < 32; ++bit) tms.push_back(bit == 31);
    tms.insert(tms.end(), {true, false});  // Update-DR, Run-Test/Idle
  }
  std::string characters;
  for (const bool high : tms) {
    characters += high ? '2' : '0';
    characters += high ? '6' : '4';
  }
  tck_cycles = static_cast<int>(tms.size());
  return characters;
}

// Applies the characters as one read from the socket would, nothing else between them.
void apply_as_one_read(Board& board, const std::string& characters) {
  char* answers = nullptr;
  ASSERT_EQ(board.apply_pin_characters(characters.data(), 0, characters.size(), answers), characters.size());
}

}  // namespace

TEST(CoreClocksFromTck, ARunningCoreGetsItsClocksDuringALongRunOfScans) {
  CountingBoard counting;
  int tck = 0;
  apply_as_one_read(counting.board, idcode_scans(1000, tck));
  // Two instructions per four clocks, six clocks per TCK cycle; each of the 3,002 runs
  // (at Capture-DR, Update-DR, Run-Test/Idle and the end of the characters) may end up
  // to two clocks late (a branch takes three).
  const std::uint64_t clocks = Board::kCoreClocksPerTck * static_cast<std::uint64_t>(tck);
  EXPECT_GE(2 * counting.instructions(), clocks);
  EXPECT_LE(2 * counting.instructions(), clocks + 2 * 3002);
  EXPECT_EQ(counting.board.take_clocks_run_for_tck(), 2 * counting.instructions());
  EXPECT_EQ(counting.board.take_clocks_run_for_tck(), 0u) << "taken once";
}

TEST(CoreClocksFromTck, ACoreThatDoesNotRunGetsNone) {
  const struct {
    const char* what;
    void (*stop)(Board&);
  } cases[] = {
      {"still", [](Board& board) { board.core().set_still(true); }},
      {"held in reset", [](Board& board) { board.set_reset(false, true); }},
      {"in debug state",
       [](Board& board) {
         board.ice().write(0x00, 0x2);  // DBGRQ
         board.run_core(1);
         ASSERT_TRUE(board.core().in_debug());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CountingBoard counting;
    c.stop(counting.board);
    const std::uint64_t before = counting.instructions();
    int tck = 0;
    apply_as_one_read(counting.board, idcode_scans(100, tck));
    EXPECT_EQ(counting.instructions(), before);
    EXPECT_EQ(counting.board.take_clocks_run_for_tck(), 0u);
  }
}

TEST(CorePacer, ClocksTheLinkGaveAreNotRunAgainForTheSameTime) {
  CountingBoard counting;
  const auto start = CorePacer::Clock::now();
  CorePacer pacer(20'000'000, start);
  int tck = 0;
  apply_as_one_read(counting.board, idcode_scans(1000, tck));  // 222,006 clocks: 11.1 ms at 20 MHz
  const std::uint64_t after_scans = counting.instructions();
  // 10 ms of wall time: less than the link gave, so nothing more runs.
  EXPECT_EQ(pacer.run(counting.board, start + 10ms), 1);
  EXPECT_EQ(counting.instructions(), after_scans);
  // 20 ms more: the core is owed them whole again.
  run_until_caught_up(pacer, counting, start + 30ms);
  EXPECT_NEAR(static_cast<double>(counting.instructions() - after_scans), 200'000.0, 4.0);
}
