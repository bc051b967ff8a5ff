#include <gtest/gtest.h>

#include "board.h"
#include "jtag_driver.h"

using qsim::Board;
using qsim_test::JtagDriver;
using qsim_test::kNop;

namespace {

struct Fixture : ::testing::Test {
  Board board;
  JtagDriver jtag{board};
  void SetUp() override { jtag.reset(); }
};

using EmbeddedIceAccess = Fixture;

TEST_F(EmbeddedIceAccess, WatchpointRegistersReadBackWithTheirWidths) {
  struct Case {
    unsigned reg;
    std::uint32_t written, read;
  };
  const Case cases[] = {
      {0x08, 0x40001234, 0x40001234}, {0x09, 0x00000003, 0x00000003}, {0x0A, 0xDEADBEEF, 0xDEADBEEF},
      {0x0B, 0xFFFFFFFF, 0xFFFFFFFF}, {0x0C, 0xFFFFFFFF, 0x1FF},      {0x0D, 0xFFFFFFF7, 0xF7},
      {0x10, 0x12345678, 0x12345678}, {0x15, 0x000001FF, 0xFF},       {0x00, 0xFFFFFFF8, 0x0},
  };
  for (const Case& c : cases) {
    jtag.ice_write(c.reg, c.written);
    EXPECT_EQ(jtag.ice_read(c.reg), c.read) << "register " << c.reg;
  }
  // A read of one register does not disturb another.
  EXPECT_EQ(jtag.ice_read(0x08), 0x40001234u);
}

TEST_F(EmbeddedIceAccess, StatusShowsRunningThenDebugStateAfterDebugRequest) {
  EXPECT_EQ(jtag.ice_read(0x01), 0x4u);  // running, interrupts enabled
  jtag.ice_write(0x00, 0x2);             // DBGRQ
  EXPECT_EQ(jtag.ice_read(0x01), 0xBu);  // DBGACK, DBGRQ, access completed
  jtag.ice_write(0x00, 0x0);
  EXPECT_EQ(jtag.ice_read(0x01), 0x9u);
  EXPECT_EQ(jtag.ice_read(0x00), 0x0u);
}

TEST_F(EmbeddedIceAccess, NeverHaltIgnoresDebugRequestAndWatchpoints) {
  qsim::BoardOptions options;
  options.never_halt = true;
  Board stubborn(options);
  JtagDriver j(stubborn);
  j.reset();
  j.ice_write(0x00, 0x2);
  EXPECT_FALSE(j.halt_with_watchpoint());
  EXPECT_EQ(j.ice_read(0x01) & 1, 0u);
}

using CommsChannel = Fixture;

TEST_F(CommsChannel, FlagsFollowWritesAndReadsOnBothSides) {
  EXPECT_EQ(jtag.ice_read(0x04), 0x10000000u);  // version 1, both registers empty
  jtag.ice_write(0x05, 0xCAFEF00D);             // host to core
  EXPECT_EQ(jtag.ice_read(0x04) & 3, 1u);       // R: not yet read by the core
  ASSERT_TRUE(jtag.halt_with_watchpoint());
  // The core reads it with MRC p14, 0, R2, c1, c0 and answers with MCR p14, 0, R3, c1, c0.
  jtag.exec_padded(0xEE112E10);
  EXPECT_EQ(jtag.read_register(2), 0xCAFEF00Du);
  EXPECT_EQ(jtag.ice_read(0x04) & 3, 0u);
  jtag.write_register(3, 0x600DF00D);
  jtag.exec_padded(0xEE013E10);
  EXPECT_EQ(jtag.ice_read(0x04) & 3, 2u);  // W: a word waits for the host
  EXPECT_EQ(jtag.ice_read(0x05), 0x600DF00Du);
  EXPECT_EQ(jtag.ice_read(0x04) & 3, 0u);  // taken by that read
}

using Watchpoint = Fixture;

TEST_F(Watchpoint, MatchesAnInstructionFetchOnlyWhenAddressDataAndControlAgree) {
  // The core stands at 0; the flash word there is 0xFFFFFFFF.
  struct Case {
    std::uint32_t address, address_mask, data, data_mask, control, control_mask;
    bool halts;
  };
  const Case cases[] = {
      {0x00000000, 0x0, 0, 0xFFFFFFFF, 0x100, 0xF7, true},     // exact address
      {0x00000004, 0x0, 0, 0xFFFFFFFF, 0x100, 0xF7, false},    // another address
      {0x00000004, 0x7, 0, 0xFFFFFFFF, 0x100, 0xF7, true},     // masked low bits
      {0x00000000, 0x0, 0xFFFFFFFF, 0x0, 0x100, 0xF7, true},   // the fetched word
      {0x00000000, 0x0, 0x12345678, 0x0, 0x100, 0xF7, false},  // a different word
      {0x00000000, 0x0, 0, 0xFFFFFFFF, 0x108, 0xF7, false},    // data access only (nOPC 1)
      {0x00000000, 0x0, 0, 0xFFFFFFFF, 0x000, 0xF7, false},    // not enabled
      {0x00000000, 0x0, 0, 0xFFFFFFFF, 0x114, 0xE1, true},     // word, privileged
      {0x00000000, 0x0, 0, 0xFFFFFFFF, 0x101, 0xE0, false},    // a write
  };
  for (const Case& c : cases) {
    Board b;
    b.core().set_still(true);  // running, it would run on during the scans
    JtagDriver j(b);
    j.reset();
    j.ice_write(0x08, c.address);
    j.ice_write(0x09, c.address_mask);
    j.ice_write(0x0A, c.data);
    j.ice_write(0x0B, c.data_mask);
    j.ice_write(0x0D, c.control_mask);
    j.ice_write(0x0C, c.control);
    EXPECT_EQ((j.ice_read(0x01) & 9) == 9, c.halts)
        << std::hex << "address " << c.address << " data " << c.data << " control " << c.control;
  }
}

TEST_F(Watchpoint, UnitOneMatchesToo) {
  jtag.ice_write(0x10, 0);
  jtag.ice_write(0x11, 0xFFFFFFFF);
  jtag.ice_write(0x13, 0xFFFFFFFF);
  jtag.ice_write(0x15, 0xF7);
  EXPECT_EQ(jtag.ice_read(0x01) & 1, 0u);
  jtag.ice_write(0x14, 0x100);
  EXPECT_EQ(jtag.ice_read(0x01) & 9, 9u);
}

}  // namespace
