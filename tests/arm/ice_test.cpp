#include "arm/ice.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "arm/arm_core.h"
#include "tap/tap.h"
#include "support/arm_fixture.h"

namespace quillox {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

const char* const kSelectChain2 =
    "scan in instruction:  0100\n"
    "scan in data:\n0100\n"
    "scan in instruction:  0011\n";

}  // namespace

class Ice : public ArmFixture {};

TEST_F(Ice, ReadNamesTheRegisterThenShiftsZerosToBringItOut) {
  arm.in_debug = true;
  arm.status_in_debug = 0x19;
  EXPECT_EQ(session.core.ice_access(ICE_DEBUG_STATUS, 0xFFFFFFFF), 0x19u);
  // The value given to a read is shifted too; only register and write bit matter.
  EXPECT_EQ(trace(), std::string(kSelectChain2) +
                         "scan in data:\n11111111 11111111 11111111 11111111 100000\n"
                         "scan in data:\n00000000 00000000 00000000 00000000 000000\n");
  EXPECT_THAT(arm.events, ElementsAre("select 2", "ice read 0x01"));
}

TEST_F(Ice, WriteIsOneScanAndReturnsTheValue) {
  session.tap.select_chain(2);
  clear_trace();
  EXPECT_EQ(session.core.ice_access(ICE_WP0_CONTROL_VALUE | ICE_WRITE, 0x100), 0x100u);
  EXPECT_EQ(trace(), "scan in data:\n00000000 10000000 00000000 00000000 001101\n");
  EXPECT_THAT(arm.events, ElementsAre("select 2", "ice write 0x0C 0x00000100"));
  EXPECT_EQ(session.tap.current_chain(), 2);
}

TEST_F(Ice, DebugRequestWritesDbgrqOnly) {
  session.core.debug_request();
  EXPECT_THAT(arm.events, ElementsAre("select 2", "ice write 0x00 0x00000002"));
  EXPECT_EQ(session.core.debug_status(), 0u);
}

TEST_F(Ice, StoppedNeedsBothDbgackAndTheCompletedAccess) {
  EXPECT_TRUE(status_shows_stopped(0x09));
  EXPECT_TRUE(status_shows_stopped(0x19));
  EXPECT_FALSE(status_shows_stopped(0x01));
  EXPECT_FALSE(status_shows_stopped(0x08));
  EXPECT_FALSE(status_shows_stopped(0x16));
}

TEST_F(Ice, SendWritesOnceTheCoreHasTakenThePreviousWord) {
  arm.comms_control = 0x2;  // a word for the host waits; bit 0 is clear
  EXPECT_TRUE(session.core.dcc_send(0xCAFEF00D).is_ok());
  EXPECT_THAT(arm.events, ElementsAre("select 2", "ice read 0x04", "ice write 0x05 0xCAFEF00D"));
}

TEST_F(Ice, SendToACoreThatNeverReadsGivesUpAfter65537Reads) {
  port->recording = false;
  arm.comms_control = 0x1;
  EXPECT_FALSE(session.core.dcc_send(0x12345678).is_ok());
  EXPECT_THAT(arm.events, ElementsAre("select 2", "ice read 0x04 x65537"));
  EXPECT_EQ(arm.ice_registers.count(0x05), 0u);
}

TEST_F(Ice, ReceiveReadsTheWaitingWord) {
  arm.comms_control = 0x3;
  arm.comms_data = 0xA5A5000F;
  std::uint32_t word = 0;
  EXPECT_TRUE(session.core.dcc_receive(word).is_ok());
  EXPECT_EQ(word, 0xA5A5000Fu);
  EXPECT_THAT(arm.events, ElementsAre("select 2", "ice read 0x04", "ice read 0x05"));
}

TEST_F(Ice, ReceiveWithNoWordGivesUpAfter65537ReadsAndLeavesTheWord) {
  port->recording = false;
  arm.comms_control = 0x1;
  std::uint32_t word = 0x55;
  EXPECT_FALSE(session.core.dcc_receive(word).is_ok());
  EXPECT_EQ(word, 0x55u);
  EXPECT_THAT(arm.events, ElementsAre("select 2", "ice read 0x04 x65537"));
}

TEST_F(Ice, IdcodeReadForgetsTheSelectedChain) {
  session.core.exec(ARM_NOP, 0);
  const Expected<std::uint32_t> code = session.tap.read_idcode();
  ASSERT_TRUE(code.is_ok());
  EXPECT_EQ(*code, 0x3F0F0F0Fu);
  EXPECT_EQ(session.tap.current_chain(), NO_CHAIN);
  session.core.exec(ARM_NOP, 0);
  EXPECT_THAT(arm.events, ElementsAre("select 1", "exec 0xE1A00000", "select 1", "exec 0xE1A00000"));
  EXPECT_EQ(session.core.debug_status(), 0u);
}

TEST_F(Ice, ForgettingClearsTheStatusAndTheNextAccessSelectsAgain) {
  session.core.record_debug_status(0x09);
  session.core.ice_access(ICE_DEBUG_STATUS, 0);
  clear_trace();
  session.core.forget_state();
  EXPECT_EQ(session.core.debug_status(), 0u);
  EXPECT_FALSE(session.core.is_stopped());
  EXPECT_EQ(trace(), "");  // forgetting scans nothing
  session.core.ice_access(ICE_DEBUG_STATUS, 0);
  EXPECT_THAT(arm.events, ElementsAre("select 2", "ice read 0x01", "select 2", "ice read 0x01"));
  EXPECT_EQ(trace().rfind(kSelectChain2, 0), 0u);
}

// The units are lent out: while both are taken, another user is refused with
// a reason naming the holders and nothing is written to them; once given back
// (switched off on the way) they serve the next user.
TEST_F(Ice, ASecondUserOfTheUnitsIsRefusedWhileBothAreTaken) {
  EmbeddedIce& ice = session.core.ice;
  const Expected<int> first = ice.claim_unit(UnitUser::GdbPoints);
  const Expected<int> second = ice.claim_unit(UnitUser::GdbPoints);
  ASSERT_TRUE(first.is_ok());
  ASSERT_TRUE(second.is_ok());
  EXPECT_EQ(*first, 0);
  EXPECT_EQ(*second, 1);
  EXPECT_EQ(ice.units_available_to(UnitUser::Halt), 0);
  EXPECT_EQ(ice.units_available_to(UnitUser::GdbPoints), 2);

  const Expected<int> refused = ice.claim_unit(UnitUser::Halt);
  ASSERT_FALSE(refused.is_ok());
  EXPECT_EQ(refused.error().message,
            "no watchpoint unit free for the halt: unit 0 by GDB's breakpoints and watchpoints, unit 1 by GDB's "
            "breakpoints and watchpoints");
  const Status both = ice.claim_both(UnitUser::Step);
  ASSERT_FALSE(both.is_ok());
  EXPECT_NE(both.error().message.find("both watchpoint units needed for single-step"), std::string::npos);
  // The halt needs a unit too: it is refused before anything is armed.
  EXPECT_FALSE(session.core.halt().is_ok());
  EXPECT_THAT(arm.events, IsEmpty());
  EXPECT_TRUE(ice.holds(UnitUser::GdbPoints, 0));
  EXPECT_TRUE(ice.holds(UnitUser::GdbPoints, 1));

  ice.release(UnitUser::GdbPoints);
  EXPECT_THAT(arm.events, ElementsAre("select 2", "ice write 0x0C 0x00000000", "ice write 0x14 0x00000000"));
  EXPECT_FALSE(ice.holder(0).has_value());
  EXPECT_TRUE(ice.claim_both(UnitUser::Step).is_ok());
  EXPECT_FALSE(ice.claim_unit(UnitUser::GdbPoints).is_ok());
}

// One unit taken leaves the other to the next user, and the halt arms that one.
TEST_F(Ice, TheHaltUsesTheUnitLeftFree) {
  EmbeddedIce& ice = session.core.ice;
  ASSERT_TRUE(ice.claim_unit(UnitUser::GdbPoints).is_ok());
  arm.stops_at_watchpoint = false;
  port->recording = false;
  EXPECT_FALSE(session.core.halt().is_ok());  // the fake core stops only at unit 0's match
  EXPECT_TRUE(ice.holds(UnitUser::Halt, 1));
  EXPECT_EQ(arm.ice_registers[ICE_WP0_CONTROL_VALUE + 8], 0x100u);
  EXPECT_EQ(arm.ice_registers.count(ICE_WP0_CONTROL_VALUE), 0u);
}

}  // namespace quillox
