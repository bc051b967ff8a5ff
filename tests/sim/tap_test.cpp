#include <gtest/gtest.h>

#include <string>

#include "board.h"
#include "jtag_driver.h"

using qsim::Board;
using qsim::TapState;
using qsim_test::JtagDriver;

namespace {

TEST(TapWalk, TmsSequencesReachTheStandardStates) {
  struct Case {
    std::string tms;
    TapState expected;
  };
  const Case cases[] = {
      {"0", TapState::RunTestIdle},       {"0100", TapState::ShiftDr},         {"01100", TapState::ShiftIr},
      {"010011", TapState::UpdateDr},     {"0101", TapState::Exit1Dr},         {"01010", TapState::PauseDr},
      {"010101", TapState::Exit2Dr},      {"0101010", TapState::ShiftDr},      {"011011", TapState::UpdateIr},
      {"0111", TapState::TestLogicReset}, {"01000110", TapState::RunTestIdle}, {"0110101", TapState::Exit2Ir},
  };
  for (const Case& c : cases) {
    Board board;
    JtagDriver jtag(board);
    jtag.reset();
    jtag.clock(true);  // from Run-Test/Idle back to Test-Logic-Reset: 1, 1, 1
    jtag.clock(true);
    jtag.clock(true);
    ASSERT_EQ(board.tap_state(), TapState::TestLogicReset);
    for (char t : c.tms) jtag.clock(t == '1');
    EXPECT_EQ(board.tap_state(), c.expected) << "TMS " << c.tms << " gave " << qsim::tap_state_name(board.tap_state());
  }
}

TEST(TapWalk, FiveTmsHighReachTestLogicResetFromEveryState) {
  for (int start = 0; start < 16; ++start) {
    // Walk to the state numbered `start` by trying short TMS paths.
    bool found = false;
    for (int path = 0; path < 256 && !found; ++path) {
      Board probe;
      JtagDriver p(probe);
      p.reset();
      for (int bit = 0; bit < 8; ++bit) {
        p.clock((path >> bit) & 1);
        if (static_cast<int>(probe.tap_state()) == start) {
          for (int i = 0; i < 5; ++i) p.clock(true);
          EXPECT_EQ(probe.tap_state(), TapState::TestLogicReset) << "from " << start;
          found = true;
          break;
        }
      }
    }
    EXPECT_TRUE(found) << "state " << start << " not reached";
  }
}

TEST(Tap, InstructionRegisterCapturesBinary0001AndResetLoadsIdcode) {
  Board board;
  JtagDriver jtag(board);
  jtag.reset();
  EXPECT_EQ(board.instruction(), 0xE);
  EXPECT_EQ(jtag.scan_ir(0xF), 0x1u);
  EXPECT_EQ(board.instruction(), 0xF);
  jtag.reset();
  EXPECT_EQ(board.instruction(), 0xE);
}

TEST(Tap, IdcodeShiftsOutLeastSignificantBitFirst) {
  qsim::BoardOptions options;
  options.idcode = 0x1234ABCD;
  Board board(options);
  JtagDriver jtag(board);
  jtag.reset();
  EXPECT_EQ(jtag.scan_dr_word(0, 32), 0x1234ABCDu);
  jtag.scan_ir(0xE);
  EXPECT_EQ(jtag.scan_dr_word(0, 32), 0x1234ABCDu);
  Board default_board;
  JtagDriver d(default_board);
  d.reset();
  EXPECT_EQ(d.scan_dr_word(0, 32), 0x3F0F0F0Fu);
}

TEST(Tap, BypassAndRestartDelayDataByOneBitStartingWithZero) {
  for (unsigned instruction : {0xFu, 0x4u, 0x5u, 0x7u, 0x9u}) {
    Board board;
    JtagDriver jtag(board);
    jtag.reset();
    jtag.scan_ir(instruction);
    std::vector<bool> in = {1, 0, 1, 1, 0, 0, 1, 0};
    std::vector<bool> out = jtag.scan_dr(in);
    EXPECT_FALSE(out[0]) << instruction;
    for (std::size_t i = 1; i < in.size(); ++i) EXPECT_EQ(out[i], in[i - 1]) << instruction << " bit " << i;
  }
}

TEST(Tap, TdoChangesOnTheFallingEdgeOnly) {
  Board board;
  JtagDriver jtag(board);
  jtag.reset();
  jtag.clock(true);   // Select-DR
  jtag.clock(false);  // Capture-DR: IDCODE 0x3F0F0F0F
  jtag.clock(false);  // Shift-DR
  board.set_pins(false, false, false);
  EXPECT_TRUE(board.tdo());            // bit 0 of the IDCODE
  board.set_pins(true, false, false);  // rising edge shifts, TDO holds
  EXPECT_TRUE(board.tdo());
  for (int bit = 1; bit < 4; ++bit) {  // bits 1..3 are 1, then bits 4..7 are 0
    board.set_pins(false, false, false);
    EXPECT_TRUE(board.tdo()) << bit;
    board.set_pins(true, false, false);
  }
  board.set_pins(false, false, false);
  EXPECT_FALSE(board.tdo());
}

TEST(ChainSelection, ScanNCapturesBinary1000AndSelectsTheChain) {
  Board board;
  JtagDriver jtag(board);
  jtag.reset();
  EXPECT_EQ(board.selected_chain(), 3);  // reset selects chain 3
  jtag.scan_ir(0x2);
  EXPECT_EQ(jtag.scan_dr_word(2, 4), 0x8u);
  EXPECT_EQ(board.selected_chain(), 2);
  jtag.scan_ir(0x2);
  jtag.scan_dr_word(13, 4);
  EXPECT_EQ(board.selected_chain(), 13);
  jtag.reset();
  EXPECT_EQ(board.selected_chain(), 3);
}

TEST(ChainSelection, ChainLengthsUnderIntest) {
  struct Case {
    int chain;
    int length;
  };
  for (Case c : {Case{1, 33}, Case{2, 38}}) {
    Board board;
    JtagDriver jtag(board);
    jtag.reset();
    jtag.select_chain(c.chain);
    // A marker bit comes out after exactly `length` shifts.
    std::vector<bool> in(c.length + 8);
    in[0] = true;
    std::vector<bool> out = jtag.scan_dr(in);
    for (int i = c.length; i < c.length + 8; ++i)
      EXPECT_EQ(out[i], i == c.length) << "chain " << c.chain << " bit " << i;
  }
}

}  // namespace
