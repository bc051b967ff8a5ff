#include <gtest/gtest.h>

#include <string>

#include "bitbang_protocol.h"
#include "board.h"
#include "jtag_driver.h"

using qsim::Board;
using qsim_test::JtagDriver;
using qsim_test::kNop;

namespace {

// The core stands at its resume address whenever it is not in debug state: a running one
// would run on during the host's scans (it gets core clocks for every TCK cycle), and
// these tests look at where it stopped.
struct DebugState : ::testing::Test {
  Board board;
  JtagDriver jtag{board};
  void SetUp() override {
    board.core().set_still(true);
    jtag.reset();
    ASSERT_TRUE(jtag.halt_with_watchpoint());
  }
  std::vector<std::uint32_t> registers_with_pc(std::uint32_t pc) {
    std::vector<std::uint32_t> r(16);
    for (int i = 0; i < 15; ++i) r[i] = 0x1000 + i;
    r[15] = pc;
    return r;
  }
};

TEST_F(DebugState, StoreMultipleShowsTheResetStateWithThePcTwentyFourAheadAfterABreakpoint) {
  std::vector<std::uint32_t> regs = jtag.store_all_registers();
  for (int i = 0; i < 15; ++i) EXPECT_EQ(regs[i], 0u) << "R" << i;
  EXPECT_EQ(regs[15] - 24, 0u);  // the core stands at its reset address
  EXPECT_EQ(jtag.read_cpsr(), 0xD3u);
}

TEST_F(DebugState, RegistersWrittenThroughTheDataBusReadBack) {
  for (unsigned n = 0; n < 15; ++n) jtag.write_register(n, 0xA0000000u + n * 0x111);
  for (unsigned n = 0; n < 15; ++n) EXPECT_EQ(jtag.read_register(n), 0xA0000000u + n * 0x111) << "R" << n;
  jtag.load_multiple({1, 2, 3, 4});
  std::vector<std::uint32_t> regs = jtag.store_all_registers();
  EXPECT_EQ(regs[0], 1u);
  EXPECT_EQ(regs[3], 4u);
  EXPECT_EQ(regs[4], 0xA0000444u);
}

TEST_F(DebugState, CapturedWordBeforeTheStoreCycleIsTheStoredRegister) {
  jtag.write_register(5, 0x55AA55AA);
  jtag.exec(0xE58E5000);                    // STR R5, [R14]: fetched
  EXPECT_NE(jtag.exec(kNop), 0x55AA55AAu);  // decode
  EXPECT_NE(jtag.exec(kNop), 0x55AA55AAu);  // execute, first cycle (capture before it)
  EXPECT_EQ(jtag.exec(kNop), 0x55AA55AAu);  // the store cycle comes next
}

TEST_F(DebugState, ModeChangeThroughMsrSwitchesBankedRegisters) {
  jtag.write_register(13, 0x5C5C5C5C);  // supervisor SP
  jtag.write_register(0, 0xD2);         // IRQ mode
  jtag.exec_padded(0xE12FF000);         // MSR CPSR_fsxc, R0
  EXPECT_EQ(jtag.read_cpsr() & 0x1F, 0x12u);
  EXPECT_EQ(jtag.read_register(13), 0u);
  jtag.write_register(13, 0x11111111);
  jtag.write_register(0, 0xD3);
  jtag.exec_padded(0xE12FF000);
  EXPECT_EQ(jtag.read_register(13), 0x5C5C5C5Cu);
}

TEST_F(DebugState, SystemSpeedAccessesReachMemoryAndComeBackWithBit3Set) {
  jtag.write_register(0, 0x40000010);
  jtag.write_register(1, 0xFEEDFACE);
  ASSERT_TRUE(jtag.system_speed(0xE4801004));  // STR R1, [R0], #4
  EXPECT_EQ(board.memory().read_word(0x40000010), 0xFEEDFACEu);
  EXPECT_EQ(jtag.read_register(0), 0x40000014u);
  jtag.write_register(0, 0x40000010);
  jtag.write_register(1, 0);
  ASSERT_TRUE(jtag.system_speed(0xE4901004));  // LDR R1, [R0], #4
  EXPECT_EQ(jtag.read_register(1), 0xFEEDFACEu);
  jtag.write_register(0, 0x00000000);
  ASSERT_TRUE(jtag.system_speed(0xE4901004));
  EXPECT_EQ(jtag.read_register(1), 0xFFFFFFFFu);  // erased flash
  jtag.write_register(0, 0x20000000);
  ASSERT_TRUE(jtag.system_speed(0xE4901004));
  EXPECT_EQ(jtag.read_register(1), 0u);  // nothing mapped there
}

TEST_F(DebugState, StoreMultipleOfTwelveWordsAtSystemSpeed) {
  std::vector<std::uint32_t> words;
  for (std::uint32_t i = 0; i < 12; ++i) words.push_back(0x0B000000 + i);
  jtag.load_multiple(words);
  jtag.write_register(14, 0x40000100);
  ASSERT_TRUE(jtag.system_speed(0xE88E0FFF));  // STMIA R14, {R0-R11}
  for (std::uint32_t i = 0; i < 12; ++i) EXPECT_EQ(board.memory().read_word(0x40000100 + 4 * i), 0x0B000000 + i);
}

TEST_F(DebugState, ByteAndHalfwordAccessesAtSystemSpeed) {
  board.memory().write(0x40000020, 0x11223344, 4);
  jtag.write_register(0, 0x40000021);
  ASSERT_TRUE(jtag.system_speed(0xE5D01000));  // LDRB R1, [R0]
  EXPECT_EQ(jtag.read_register(1), 0x33u);
  jtag.write_register(0, 0x40000022);
  ASSERT_TRUE(jtag.system_speed(0xE1D010B0));  // LDRH R1, [R0]
  EXPECT_EQ(jtag.read_register(1), 0x1122u);
  jtag.write_register(1, 0xAB);
  jtag.write_register(0, 0x40000020);
  ASSERT_TRUE(jtag.system_speed(0xE5C01000));  // STRB R1, [R0]
  EXPECT_EQ(board.memory().read_word(0x40000020), 0x112233ABu);
}

TEST_F(DebugState, FlashIsNotWrittenByTheCore) {
  jtag.write_register(0, 0x00000100);
  jtag.write_register(1, 0);
  ASSERT_TRUE(jtag.system_speed(0xE4801004));
  EXPECT_EQ(board.memory().read_word(0x100), 0xFFFFFFFFu);
}

TEST_F(DebugState, ReturnBranchResumesAtTheLoadedPcAndHaltShowsIt) {
  for (std::uint32_t target : {0x40000100u, 0x00001000u, 0x0u}) {
    jtag.restart_at(registers_with_pc(target));
    EXPECT_EQ(jtag.ice_read(0x01) & 1, 0u);
    EXPECT_EQ(board.core().resume_address(), target);
    ASSERT_TRUE(jtag.halt_with_watchpoint());
    std::vector<std::uint32_t> regs = jtag.store_all_registers();
    EXPECT_EQ(regs[15] - 24, target);
    EXPECT_EQ(regs[7], 0x1007u);
  }
}

TEST_F(DebugState, TapResetInDebugStateClocksNothingAndKeepsThePc) {
  jtag.restart_at(registers_with_pc(0x40000040));
  ASSERT_TRUE(jtag.halt_with_watchpoint());
  jtag.reset();  // IDCODE and chain 3 again; Run-Test/Idle without INTEST on chain 1
  EXPECT_EQ(board.instruction(), 0xE);
  std::vector<std::uint32_t> regs = jtag.store_all_registers();
  EXPECT_EQ(regs[15] - 24, 0x40000040u);
  EXPECT_EQ(regs[1], 0x1001u);
}

TEST_F(DebugState, PcWrittenAloneThenBranchBackBySixWordsResumesThere) {
  // LDMIA R0, {PC} with the PC as data, three fetches, then a BREAKPT NOP and B -6 words.
  jtag.exec_padded(0xE8908000);
  jtag.exec(0x40000200);
  for (int i = 0; i < 4; ++i) jtag.exec(kNop);
  jtag.exec(kNop, true);
  jtag.exec(0xEAFFFFFA);
  jtag.scan_ir(0x4);
  jtag.idle();
  EXPECT_EQ(board.core().resume_address(), 0x40000200u);
}

TEST_F(DebugState, DebugRequestHaltsAtTheSameBoundaryAsTheWatchpoint) {
  jtag.restart_at(registers_with_pc(0x40000300));
  jtag.ice_write(0x00, 0x2);
  EXPECT_EQ(jtag.ice_read(0x01) & 9, 9u);
  EXPECT_EQ(jtag.store_all_registers()[15] - 20, 0x40000300u);
}

TEST(SystemReset, ReleaseRestartsTheCoreButLeavesTheTap) {
  Board board;
  JtagDriver jtag(board);
  board.core().set_still(true);  // standing at the reset address, as above
  jtag.reset();
  ASSERT_TRUE(jtag.halt_with_watchpoint());
  jtag.write_register(0, 0x7);
  jtag.write_register(0, 0x1F);
  jtag.exec_padded(0xE12FF000);  // system mode
  jtag.ice_write(0x05, 0x1234);
  jtag.select_chain(2);
  std::string ignored;
  qsim::apply_bitbang(board, "s", 1, ignored);
  EXPECT_TRUE(board.core().in_debug());  // held until release
  qsim::apply_bitbang(board, "r", 1, ignored);
  EXPECT_FALSE(board.core().in_debug());
  EXPECT_EQ(board.core().resume_address(), 0u);
  EXPECT_EQ(board.core().registers().cpsr, 0xD3u);
  EXPECT_EQ(board.selected_chain(), 2);  // the TAP kept its chain and instruction
  EXPECT_EQ(board.instruction(), 0xC);
  EXPECT_EQ(jtag.ice_read(0x04) & 3, 0u);  // comms channel cleared
  ASSERT_TRUE(jtag.halt_with_watchpoint());
  EXPECT_EQ(jtag.store_all_registers()[15] - 24, 0u);
}

TEST(RemoteBitbang, AnswersReadsInOrderAndStopsAtQuit) {
  Board board;
  std::string replies;
  // Reset the TAP, go to Shift-DR (IDCODE 0x3F0F0F0F) and read four bits.
  std::string requests =
      "2626262626"
      "04"
      "26"
      "04"
      "04"
      "R"
      "0R4"
      "0R4"
      "0R4"
      "0R4"
      "0R4"
      "Q0R";
  qsim::BitbangResult result = qsim::apply_bitbang(board, requests.data(), requests.size(), replies);
  EXPECT_TRUE(result.quit);
  EXPECT_EQ(result.consumed, requests.size() - 2);  // up to and including the Q
  EXPECT_EQ(replies, "011110");                     // TDO before Shift-DR, then IDCODE bits 0..4
}

}  // namespace
