// The gcc-built test programs (tests/programs) run on the board to completion, in their ARM
// and Thumb builds, loaded from their ELF (or Intel HEX) files as --image loads them. Each
// leaves its results in the block at 0x40000000: done, status, then its own words.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "board.h"
#include "image_loader.h"
#include "jtag_driver.h"

using qsim::Board;
using qsim_test::JtagDriver;

namespace {

constexpr std::uint32_t kResults = 0x40000000;
constexpr std::uint32_t kDone = 0x600DC0DE;

struct ProgramRun {
  Board board;
  JtagDriver jtag{board};
  std::string error;

  explicit ProgramRun(const std::string& file) {
    jtag.reset();
    qsim::Image image;
    if (!qsim::load_image_file(std::string(QUILLOX_TEST_PROGRAMS_DIR) + "/" + file, board.memory(), image, error))
      return;
    // Without an entry (a HEX file with no start record) the core starts at the reset vector.
    board.core().system_reset(image.has_entry ? image.entry : 0);
  }
  std::uint32_t result(unsigned index) { return board.memory().read_word(kResults + 4 * index); }
  // Runs until the startup code reports main's return, the core settles, or the budget
  // of core clocks is spent.
  bool run_to_done(std::uint64_t budget = 200'000'000) {
    while (budget > 0 && result(0) != kDone) {
      std::uint64_t used = board.run_core(std::min<std::uint64_t>(budget, 1'000'000));
      if (used == 0) break;
      budget -= used;
    }
    return result(0) == kDone;
  }
};

struct Expected {
  const char* program;
  std::vector<std::uint32_t> words;  // the program's result words from word[0] on
};

TEST(ProgramsOnTheBoard, RunToCompletionWithTheRightResults) {
  const std::vector<Expected> programs = {
      {"calls", {610, static_cast<std::uint32_t>(-20), 15, 204, 36}},
      {"interwork", {56, 178, 22, 14}},
      {"divide", {142857, static_cast<std::uint32_t>(-142857), 0xFFFFFFFF, 0}},
      {"checksum", {0xCBF43926, 0x11E60398}},
      {"checksum_flash", {0xCBF43926, 0x11E60398}},
      {"count", {100000, 100000, 705082704}},  // 100000 * 100001 / 2 modulo 2^32
  };
  for (const Expected& expected : programs) {
    for (const char* state : {"_arm", "_thumb"}) {
      for (const char* format : {".elf", ".hex"}) {
        std::string file = std::string(expected.program) + state + format;
        SCOPED_TRACE(file);
        ProgramRun run(file);
        ASSERT_EQ(run.error, "");
        ASSERT_TRUE(run.run_to_done()) << "done word 0x" << std::hex << run.result(0);
        EXPECT_EQ(run.result(1), 0u) << "the program's own checks";
        for (std::size_t i = 0; i < expected.words.size(); ++i)
          EXPECT_EQ(run.result(2 + static_cast<unsigned>(i)), expected.words[i]) << "word " << i;
        EXPECT_TRUE(run.board.core().idle()) << "spinning on the branch to itself at the end";
        EXPECT_FALSE(run.board.core().in_debug());
      }
    }
  }
}

TEST(ProgramsOnTheBoard, FlashProgramStartsFromTheResetVector) {
  for (const char* file : {"checksum_flash_arm.elf", "checksum_flash_thumb.elf"}) {
    SCOPED_TRACE(file);
    ProgramRun run(file);
    ASSERT_EQ(run.error, "");
    EXPECT_EQ(run.board.core().resume_address(), 0u);
    EXPECT_EQ(run.board.memory().read_word(0) >> 24, 0xEAu) << "a branch in the reset vector";
    EXPECT_TRUE(run.run_to_done());
    EXPECT_EQ(run.result(2), 0xCBF43926u);
  }
}

TEST(ProgramsOnTheBoard, ALaterSystemResetStartsAtZeroNotAtTheEntry) {
  ProgramRun run("checksum_arm.elf");
  ASSERT_EQ(run.error, "");
  EXPECT_EQ(run.board.core().resume_address() >> 16, 0x4000u) << "power-on starts at the ELF's entry in RAM";
  ASSERT_TRUE(run.run_to_done());
  run.board.set_reset(false, true);
  run.board.set_reset(false, false);
  EXPECT_EQ(run.board.core().resume_address(), 0u);
  EXPECT_EQ(run.result(0), kDone) << "memory keeps its content across the reset";
}

TEST(ProgramsOnTheBoard, NorFlashIdentifiedErasedAndProgrammed) {
  for (const char* file : {"nor_arm.elf", "nor_thumb.elf"}) {
    SCOPED_TRACE(file);
    ProgramRun run(file);
    ASSERT_EQ(run.error, "");
    // Leftovers that the erase must clear: sectors 4 and 5 hold zeros beforehand.
    std::vector<std::uint8_t>& array = run.board.memory().nor.array();
    std::fill(array.begin() + 0x10000, array.begin() + 0x30000, 0x00);
    ASSERT_TRUE(run.run_to_done());
    EXPECT_EQ(run.result(1), 0u) << "the program's own checks";
    EXPECT_EQ(run.result(2), 0xC2u);
    EXPECT_EQ(run.result(3), 0x2249u);
    EXPECT_EQ(run.result(4), 0x00595251u) << "QRY";
    EXPECT_EQ(run.result(5), 35u) << "sectors from CFI";
    EXPECT_EQ(run.result(6), 0x10000u);
    EXPECT_GT(run.result(7), 1u) << "the erase kept the part busy for some polls";
    EXPECT_EQ(run.result(8), 256u);
    EXPECT_EQ(run.result(9), 1u) << "a 1 over a 0 failed with DQ5";
    EXPECT_EQ(run.result(10), 0u);
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t half = run.board.memory().read_word(qsim::kNorBase + 0x10000 + 2 * i) >> (16 * (i & 1));
      ASSERT_EQ(half & 0xFFFF, ((i * 0x0101u) ^ 0xA55Au) & 0xFFFF) << "halfword " << i;
    }
    EXPECT_EQ(array[0x10000 + 512], 0xFF) << "erased beyond the programmed words";
    EXPECT_EQ(array[0x20000], 0x00) << "sector 5 untouched";
  }
}

TEST(ProgramsOnTheBoard, DccEchoAnswersTheHostWordForWord) {
  for (const char* file : {"dcc_echo_arm.elf", "dcc_echo_thumb.elf"}) {
    SCOPED_TRACE(file);
    ProgramRun run(file);
    ASSERT_EQ(run.error, "");
    run.board.run_core(100000);
    EXPECT_FALSE(run.board.core().idle()) << "polling the comms control register";
    std::uint32_t expected_xor = 0;
    for (std::uint32_t word : {0x12345678u, 0xDEADBEEFu, 1u, 0u}) {
      EXPECT_EQ(run.jtag.ice_read(0x04) & 3u, 0u) << "channel empty both ways";
      run.jtag.ice_write(0x05, word);
      run.board.run_core(100000);
      EXPECT_EQ(run.jtag.ice_read(0x04) & 3u, 2u) << "the echo waits for the host";
      EXPECT_EQ(run.jtag.ice_read(0x05), word);
      expected_xor ^= word;
    }
    ASSERT_TRUE(run.run_to_done());
    EXPECT_EQ(run.result(2), 4u);
    EXPECT_EQ(run.result(3), expected_xor);
  }
}

// The AT91SAM7S256-class chip's program, loaded into its flash and started from reset (the
// flash at 0): PIT interrupts through the AIC are counted, and every tenth is reported on
// the DBGU.
TEST(ProgramsOnTheSam7s, PitInterruptsCountThroughTheAicAndTheDbguReports) {
  std::FILE* uart = std::tmpfile();
  qsim::BoardOptions options;
  options.chip = "at91sam7s256";
  options.uart = uart;
  Board board(options);
  qsim::Image image;
  std::string error;
  ASSERT_TRUE(
      qsim::load_image_file(std::string(QUILLOX_TEST_PROGRAMS_DIR) + "/sam7s_pit_count.elf", board.bus(), image, error))
      << error;
  board.core().system_reset(0);
  constexpr std::uint64_t kPeriod = 3000 * 16;  // the program's PIV + 1, in master clocks
  for (std::uint64_t clocks = 0; clocks < 25 * kPeriod + 200000;) clocks += board.run_core(100000);
  const std::uint32_t ticks = board.bus().read_word(0x00200000);  // pit_ticks, the first .bss word
  EXPECT_GE(ticks, 25u);
  EXPECT_LE(ticks, 29u);
  std::fflush(uart);
  std::rewind(uart);
  std::string text;
  for (int c; (c = std::fgetc(uart)) != EOF;) text.push_back(static_cast<char>(c));
  std::fclose(uart);
  EXPECT_EQ(text, "SAM7 PIT count\ntick 10\ntick 20\n");
}

}  // namespace
