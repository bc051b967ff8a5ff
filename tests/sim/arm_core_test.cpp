// The core running programs at system speed where the ARM7TDMI differs from a generic
// ARMv4T model (and so from the Unicorn differential test): exceptions, the rotated
// unaligned load, the stored PC, the comms channel through coprocessor 14, the branch to
// itself that idles the core, and EmbeddedICE's RANGE and CHAIN on a running program.
#include <gtest/gtest.h>

#include <vector>

#include "board.h"
#include "jtag_driver.h"

using qsim::Board;
using qsim_test::JtagDriver;

namespace {

constexpr std::uint32_t kProgram = 0x40000000;
constexpr std::uint32_t kData = 0x40001000;

struct Running {
  Board board;
  JtagDriver jtag{board};
  explicit Running(const std::vector<std::uint32_t>& code, bool thumb = false, std::uint32_t cpsr_mode = 0x13) {
    jtag.reset();
    for (std::uint32_t i = 0; i < code.size(); ++i) {
      if (thumb)
        board.memory().write(kProgram + 2 * i, code[i], 2);
      else
        board.memory().write(kProgram + 4 * i, code[i], 4);
    }
    board.core().system_reset(kProgram | (thumb ? 1u : 0u));
    qsim::RegisterFile& regs = board.core().registers();
    regs.set_cpsr((regs.cpsr & ~0x1Fu) | cpsr_mode);
    regs.r[1] = kData;
  }
  qsim::RegisterFile& regs() { return board.core().registers(); }
};

TEST(CoreExceptions, TakeTheirVectorModeAndReturnAddress) {
  struct Case {
    const char* what;
    std::uint32_t instruction;
    bool thumb;
    std::uint32_t vector, mode, lr;
  };
  const Case cases[] = {
      {"ARM SWI", 0xEF000012, false, 0x08, 0x13, kProgram + 4},
      {"ARM undefined", 0xE7F000F0, false, 0x04, 0x1B, kProgram + 4},
      {"MRC to an absent coprocessor", 0xEE110F10, false, 0x04, 0x1B, kProgram + 4},
      {"CDP", 0xEE000000, false, 0x04, 0x1B, kProgram + 4},
      {"Thumb SWI", 0xDF12, true, 0x08, 0x13, kProgram + 2},
      {"Thumb undefined", 0xDE00, true, 0x04, 0x1B, kProgram + 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Running run({c.instruction}, c.thumb, 0x10);  // from user mode
    std::uint32_t old_cpsr = run.regs().cpsr;
    run.board.run_core(1);
    EXPECT_EQ(run.board.core().resume_address(), c.vector);
    EXPECT_EQ(run.regs().mode(), c.mode);
    EXPECT_EQ(run.regs().r[14], c.lr);
    EXPECT_EQ(run.regs().spsr(), old_cpsr);
    EXPECT_FALSE(run.regs().thumb());
    EXPECT_TRUE(run.regs().cpsr & 0x80);  // IRQ disabled
  }
}

TEST(CoreArm7tdmi, UnalignedLoadRotatesAndStoredPcIsTwelveOn) {
  Running run({0xE5910001,    // LDR R0, [R1, #1]: the word at R1 rotated right by 8
               0xE581F008,    // STR PC, [R1, #8]: address + 12
               0xE881A000});  // STMIA R1, {R13, R15}
  run.board.memory().write(kData, 0x44332211, 4);
  run.regs().r[13] = 0x13131313;
  run.board.run_core(8);
  EXPECT_EQ(run.regs().r[0], 0x11443322u);
  EXPECT_EQ(run.board.memory().read_word(kData + 8), kProgram + 4 + 12);
  EXPECT_EQ(run.board.memory().read_word(kData), 0x13131313u);
  EXPECT_EQ(run.board.memory().read_word(kData + 4), kProgram + 8 + 12);
}

TEST(CoreArm7tdmi, ProgramTalksToTheHostOverTheCommsChannel) {
  // Wait for a word from the host, add one, send it back, spin.
  Running run({0xEE103E10,    // MRC p14, 0, R3, c0, c0 (comms control)
               0xE3130001,    // TST R3, #1 (R: a word from the host)
               0x0AFFFFFC,    // BEQ back to the MRC
               0xEE110E10,    // MRC p14, 0, R0, c1, c0
               0xE2800001,    // ADD R0, R0, #1
               0xEE010E10,    // MCR p14, 0, R0, c1, c0
               0xEAFFFFFE});  // B .
  run.board.run_core(1000);
  EXPECT_FALSE(run.board.core().idle()) << "still polling";
  run.jtag.ice_write(0x05, 41);
  run.board.run_core(1000);
  EXPECT_TRUE(run.board.core().idle()) << "spinning on B .";
  EXPECT_EQ(run.jtag.ice_read(0x04) & 3, 2u);  // W set, R cleared by the core's read
  EXPECT_EQ(run.jtag.ice_read(0x05), 42u);
  // A spinning core still stops for the debugger.
  EXPECT_TRUE(run.jtag.halt_with_watchpoint());
  EXPECT_EQ(run.board.core().resume_address(), kProgram + 24);
}

TEST(CoreEmbeddedIce, RangeMakesAnInverseBreakpointForSingleSteps) {
  // As debuggers step: unit 1 (not enabled) matches the current instruction's address and
  // feeds RANGE; unit 0 breaks on any fetch while RANGE is low.
  Running run({0xE2811001, 0xE2811001, 0xE2811001, 0xEAFFFFFE});
  run.regs().r[1] = 0;
  run.board.core().set_still(true);  // while the units are set: it gets core clocks for every TCK
  run.jtag.ice_write(0x09, 0xFFFFFFFF);
  run.jtag.ice_write(0x0B, 0xFFFFFFFF);
  run.jtag.ice_write(0x0D, 0x77);  // care about RANGE and nOPC
  run.jtag.ice_write(0x10, kProgram);
  run.jtag.ice_write(0x11, 0);
  run.jtag.ice_write(0x13, 0xFFFFFFFF);
  run.jtag.ice_write(0x15, 0xF7);
  run.jtag.ice_write(0x14, 0x000);
  run.jtag.ice_write(0x0C, 0x100);
  run.board.core().set_still(false);
  EXPECT_FALSE(run.board.core().in_debug());
  run.board.run_core(100);
  EXPECT_TRUE(run.board.core().in_debug());
  EXPECT_EQ(run.board.core().resume_address(), kProgram + 4);
  EXPECT_EQ(run.regs().r[1], 1u);
}

TEST(CoreEmbeddedIce, ChainArmsABreakpointOnceADataWriteHasHappened) {
  // ADD, ADD, ADD, STR R1 to the data word, ADD...: unit 1 watches the write (not enabled),
  // unit 0 breaks on any of the first eight fetches but only with CHAIN high.
  Running run({0xE2822001, 0xE2822001, 0xE2822001, 0xE5812000, 0xE2822001, 0xE2822001, 0xEAFFFFFE});
  run.regs().r[2] = 0;
  run.board.core().set_still(true);  // while the units are set, as above
  run.jtag.ice_write(0x10, kData);
  run.jtag.ice_write(0x11, 0);
  run.jtag.ice_write(0x13, 0xFFFFFFFF);
  run.jtag.ice_write(0x15, 0xF6);  // nOPC and nRW matter: a data write
  run.jtag.ice_write(0x14, 0x009);
  run.jtag.ice_write(0x08, kProgram);
  run.jtag.ice_write(0x09, 0x1C);
  run.jtag.ice_write(0x0B, 0xFFFFFFFF);
  run.jtag.ice_write(0x0D, 0xB7);  // CHAIN and nOPC matter
  run.jtag.ice_write(0x0C, 0x140);
  run.board.core().set_still(false);
  EXPECT_FALSE(run.board.core().in_debug());
  run.board.run_core(100);
  ASSERT_TRUE(run.board.core().in_debug());
  EXPECT_EQ(run.board.core().resume_address(), kProgram + 16);  // the first fetch after the store
  EXPECT_EQ(run.regs().r[2], 3u);
}

}  // namespace
