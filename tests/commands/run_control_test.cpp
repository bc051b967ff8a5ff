#include "commands/run_control.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arm/arm_core.h"
#include "arm/ice.h"
#include "arm/registers.h"
#include "commands/load.h"
#include "commands/outcome.h"
#include "commands/save.h"
#include "output/output.h"
#include "tap/tap.h"
#include "support/arm_fixture.h"

namespace quillox {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

namespace {

using Words = std::vector<std::string>;

}  // namespace

class RunControl : public ArmFixture {
 protected:
  void SetUp() override {
    ArmFixture::SetUp();
    arm.core[3] = 0x3F0F0F0F;
    arm.core[15] = 0x8018;  // the program resumes at 0x8000
    arm.core[16] = 0x000000D3;
  }
  void TearDown() override {
    session.out.set_verbose_level(0);
    ArmFixture::TearDown();
  }
};

TEST_F(RunControl, HaltVerbosePrintsTheDumpAfterTheTrace) {
  session.out.set_verbose_level(1);
  capture_stdout();
  CaptureStderr();
  const Words args = {"ignored", "words"};
  EXPECT_EQ(report(context, cmd_halt(context, args)), 0);
  EXPECT_EQ(GetCapturedStderr(), "");
  const std::string dump = format_registers(session.core.registers, session.core.debug_status());
  EXPECT_EQ(stdout_text(), trace() + dump);
  EXPECT_EQ(dump.substr(0, 10), "; ARM DBG\n");
  EXPECT_NE(dump.find("R3 0x3F0F0F0F\nR4"), std::string::npos);
  EXPECT_NE(dump.find("PC 0x00008000\n"), std::string::npos);
  EXPECT_TRUE(session.core.is_stopped());
}

TEST_F(RunControl, HaltQuietPrintsNothingAndAHaltedCoreIsNotReadAgain) {
  capture_stdout();
  EXPECT_EQ(report(context, cmd_halt(context, {})), 0);
  EXPECT_EQ(stdout_text(), trace());
  ASSERT_TRUE(session.core.registers.set("R3", 0x33).is_ok());
  clear_port();
  session.out.set_verbose_level(1);
  EXPECT_EQ(report(context, cmd_halt(context, {})), 0);
  EXPECT_TRUE(port->accesses.empty());
  EXPECT_NE(stdout_text().find("R3 0x00000033\n"), std::string::npos);  // the cache as it stands
}

TEST_F(RunControl, HaltThatFailsReports) {
  arm.stops_at_watchpoint = false;
  session.out.set_verbose_level(1);
  capture_stdout();
  CaptureStderr();
  EXPECT_EQ(report(context, cmd_halt(context, {})), -1);
  EXPECT_EQ(GetCapturedStderr(), "ERROR: Halt failed.\n");
  EXPECT_EQ(stdout_text(), trace());  // no dump
  EXPECT_EQ(arm.events.back(), "ice read 0x01 x256");
}

TEST_F(RunControl, ContinueRestartsFromTheCachedOrGivenPc) {
  struct Case {
    Words args;
    std::uint32_t cpsr_set;  // bits SAVE CPSR set in the cache before CONTINUE
    std::uint32_t resumed_at;
    bool thumb;
  };
  const std::vector<Case> cases = {
      {{}, 0, 0x8000, false},
      {{"0x40000000"}, 0, 0x40000000, false},
      {{"32768", "extra"}, 0, 0x8000, false},
      {{"pc"}, 0, 0x8000, false},
      {{"0x40000101"}, 0, 0x40000100, true},           // an odd address: Thumb state
      {{"0x40000102"}, CPSR_THUMB, 0x40000102, true},  // the T bit set by SAVE CPSR
      {{"R3"}, 0, 0x3F0F0F0E, true},                   // R3 holds an odd value
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    session.core.forget_state();
    arm.thumb = false;
    arm.core[15] = 0x8018;
    ASSERT_EQ(report(context, cmd_halt(context, {})), 0);
    session.core.registers.regs[REG_CPSR] |= c.cpsr_set;
    EXPECT_EQ(report(context, cmd_continue(context, c.args)), 0);
    EXPECT_EQ(arm.resumed_at, c.resumed_at);
    EXPECT_EQ(arm.resumed_in_thumb, c.thumb);
    EXPECT_EQ(session.core.registers.regs[REG_PC], c.resumed_at);
    EXPECT_EQ((session.core.registers.regs[REG_CPSR] & CPSR_THUMB) != 0, c.thumb);
    EXPECT_EQ(arm.core[16], 0xD3u);  // T is left to BX, not written with MSR
    EXPECT_FALSE(arm.in_debug);
    EXPECT_EQ(session.core.debug_status(), 0u);
  }
}

TEST_F(RunControl, ContinueToAnArmAddressOffAWordIsRefusedBeforeAnyScan) {
  ASSERT_EQ(report(context, cmd_halt(context, {})), 0);
  // 0x40000003 would continue in Thumb state; words end in 0, 4, 8 or C.
  for (const char* address : {"0x40000002", "0x4000000E"}) {
    SCOPED_TRACE(address);
    clear_port();
    CaptureStderr();
    EXPECT_EQ(report(context, cmd_continue(context, Words{address})), -1);
    EXPECT_EQ(GetCapturedStderr(), std::string("ERROR: Cannot continue at ") + address +
                                       ": ARM code needs an address that is a multiple of 4 (an odd address "
                                       "continues in Thumb state).\n");
    EXPECT_TRUE(port->accesses.empty());
    EXPECT_EQ(session.core.registers.regs[REG_PC], 0x8000u);
    EXPECT_TRUE(session.core.is_stopped());
  }
  // The same for a cached PC that SAVE left off a word.
  ASSERT_TRUE(session.core.registers.set("PC", 0x8002).is_ok());
  clear_port();
  CaptureStderr();
  EXPECT_EQ(report(context, cmd_continue(context, {})), -1);
  EXPECT_NE(GetCapturedStderr().find("0x00008002"), std::string::npos);
  EXPECT_TRUE(port->accesses.empty());
}

TEST_F(RunControl, ContinueWithAnUnknownRegisterSendsNothing) {
  ASSERT_EQ(report(context, cmd_halt(context, {})), 0);
  clear_port();
  CaptureStderr();
  EXPECT_EQ(report(context, cmd_continue(context, Words{"bogus"})), -1);
  EXPECT_EQ(GetCapturedStderr(), "Unknown register bogus\n");
  EXPECT_TRUE(port->accesses.empty());
  EXPECT_EQ(session.core.registers.regs[REG_PC], 0x8000u);
  EXPECT_TRUE(session.core.is_stopped());
}

TEST_F(RunControl, ResetFormsDriveTheLineThenResetTheTapAndForget) {
  struct Case {
    Words args;
    std::vector<std::uint8_t> first_writes;  // before the TAP reset
    int sleeps;
  };
  const std::vector<Case> cases = {
      {{}, {0x00, 0x01}, 2}, {{"1"}, {0x00}, 1},   {{"-1"}, {0x00}, 1}, {{"7"}, {0x00}, 1},
      {{"0"}, {0x01}, 1},    {{"0x1"}, {0x01}, 1}, {{"ON"}, {0x01}, 1},
  };
  // Five clocks with TMS high and one with TMS low, TCK low then high each (TDI not shown).
  const std::vector<std::uint8_t> tap_reset_writes = {0x03, 0x07, 0x03, 0x07, 0x03, 0x07,
                                                      0x03, 0x07, 0x03, 0x07, 0x01, 0x05};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    session.core.record_debug_status(0x09);
    session.tap.select_chain(2);
    clear_port();
    arm.clear_events();
    const int flushes_before = port->flush_calls;

    EXPECT_EQ(report(context, cmd_reset(context, c.args)), 0);

    std::vector<std::uint8_t> expected = c.first_writes;
    expected.insert(expected.end(), tap_reset_writes.begin(), tap_reset_writes.end());
    std::vector<std::uint8_t> writes = port->data_writes();
    for (std::uint8_t& write : writes) write &= 0xF7;  // TDI keeps the last scan's level
    EXPECT_EQ(writes, expected);
    EXPECT_EQ(port->flush_calls - flushes_before, c.sleeps);  // each sleep sends the held writes first
    if (c.first_writes.front() == 0x00) {
      // Asserted through the wait; the first clock of the TAP reset releases it.
      EXPECT_THAT(arm.events, ElementsAre("reset asserted", "reset released", "tap reset"));
    } else {
      EXPECT_THAT(arm.events, ElementsAre("tap reset"));
    }
    EXPECT_EQ(session.core.debug_status(), 0u);
    EXPECT_EQ(session.tap.current_chain(), NO_CHAIN);
  }
}

TEST_F(RunControl, HaltAfterResetHaltsAfresh) {
  ASSERT_EQ(report(context, cmd_halt(context, {})), 0);
  ASSERT_EQ(report(context, cmd_reset(context, Words{"0"})), 0);
  arm.clear_events();
  EXPECT_EQ(report(context, cmd_halt(context, {})), 0);
  EXPECT_EQ(arm.events.front(), "select 2");
  EXPECT_EQ(arm.events[1], "ice write 0x08 0x00000000");
  EXPECT_EQ(arm.events.back(), "exec 0xE1A00000 x3");
}

// A board whose connector has no nSRST: RESET says so and drives nothing.
TEST_F(RunControl, ResetOnABoardWithoutSrstIsRefused) {
  session.board.name = "no-reset";
  session.board.reset.srst = false;
  clear_port();
  CaptureStderr();
  EXPECT_EQ(report(context, cmd_reset(context, {})), -1);
  EXPECT_EQ(GetCapturedStderr(), "ERROR: The board no-reset has no nSRST line; RESET cannot reset it.\n");
  EXPECT_TRUE(port->accesses.empty());
  // The message travels in the failure; the handler shows nothing itself, so
  // PROGRAM's reset and the GDB console show it once, where they decide.
  CaptureStderr();
  const Status refused = cmd_reset(context, {});
  EXPECT_EQ(GetCapturedStderr(), "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "ERROR: The board no-reset has no nSRST line; RESET cannot reset it.");
}

TEST_F(RunControl, DeviceReadsAndCompares) {
  struct Case {
    int verbose;
    Words args;
    int check_before;
    int check_after;
    const char* messages;
  };
  const std::vector<Case> cases = {
      {0, {}, 0, 0, ""},
      {1, {}, 0, 0, "Target ID = 3F0F0F0F\n"},
      {0, {"0x3F0F0F0F"}, 0, 0, ""},
      {1, {"0x3F0F0F0F"}, 1, 1, "Target ID = 3F0F0F0F\n"},                       // a match keeps the flag as it was
      {1, {"0x2F0F0F0F"}, 0, 1, "Target ID = 3F0F0F0F\nExpected 0x2F0F0F0F\n"},  // version field counts
      {0, {"0x3F0F0F0E"}, 0, 1, ""},
      {0, {"1057951503"}, 0, 0, ""},
      {0, {"R3"}, 0, 0, ""},
  };
  ASSERT_TRUE(session.core.registers.set("R3", 0x3F0F0F0F).is_ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "verbose " << c.verbose << " " << (c.args.empty() ? "(none)" : c.args[0]));
    session.out.set_verbose_level(c.verbose);
    int& check_failed = context.check_failed;
    check_failed = c.check_before;
    CaptureStderr();
    EXPECT_EQ(report(context, cmd_device(context, c.args)), 0);
    EXPECT_EQ(GetCapturedStderr(), c.messages);
    EXPECT_EQ(check_failed, c.check_after);
  }
}

TEST_F(RunControl, DeviceScansIdcodeAndForgetsTheChain) {
  session.tap.select_chain(2);
  clear_trace();
  EXPECT_EQ(report(context, cmd_device(context, {})), 0);
  EXPECT_EQ(trace(), "scan in instruction:  0111\nscan in data:\n00000000 00000000 00000000 00000000 \n");
  EXPECT_EQ(session.tap.current_chain(), NO_CHAIN);
}

TEST_F(RunControl, DeviceWithAnUnknownRegisterSendsNothing) {
  session.out.set_verbose_level(1);
  int& check_failed = context.check_failed;
  CaptureStderr();
  EXPECT_EQ(report(context, cmd_device(context, Words{"nosuch"})), -1);
  EXPECT_EQ(GetCapturedStderr(), "Unknown register nosuch\n");
  EXPECT_TRUE(port->accesses.empty());
  EXPECT_EQ(check_failed, 0);
}

// A run that did not halt the core itself: the core was left in debug state by
// an earlier run (the fake starts there), the session counts it as running.
// Every command that touches registers or memory reads them first, so what it
// writes back is the program's own; on a running core it is refused after one
// status read, with nothing scanned on chain 1.
TEST_F(RunControl, ACoreAnEarlierRunLeftHaltedHasItsRegistersReadFirst) {
  struct Case {
    Words words;
    Status (*handler)(CommandContext&, CommandArgs);
  };
  const std::vector<Case> cases = {
      {{"R4", "0x1234"}, cmd_save},      {{"0x1000", "7"}, cmd_save}, {{"0x1000", "4", "STDOUT"}, cmd_load},
      {{"R3", "4", "STDOUT"}, cmd_load}, {{}, cmd_continue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.empty() ? "CONTINUE" : c.words[0] + " " + c.words[1]);
    session.core.forget_state();
    session.core.registers = RegisterCache{};
    arm.in_debug = true;
    arm.core[4] = 0x44;
    arm.core[15] = 0x8018;
    arm.clear_events();
    capture_stdout();
    EXPECT_EQ(report(context, c.handler(context, c.words)), 0);
    ASSERT_FALSE(arm.events.empty());
    EXPECT_EQ(arm.events[0], "select 2");
    EXPECT_EQ(arm.events[1], "ice read 0x01");  // one status read, then the registers
    EXPECT_EQ(arm.events[2], "select 1");
    if (c.handler == cmd_continue) {
      EXPECT_EQ(arm.resumed_at, 0x8000u);  // the program's PC, not the empty cache's 0
      EXPECT_EQ(arm.core[3], 0x3F0F0F0Fu);
      continue;
    }
    EXPECT_EQ(session.core.registers.regs[3], 0x3F0F0F0Fu);
    if (c.words[0] == "R3") {
      EXPECT_NE(stdout_text().find("R3 0x3F0F0F0F\n"), std::string::npos);
    }
    // At the end of the run the program's registers go back, R4 as SAVE set it.
    session.core.write_registers();
    EXPECT_EQ(arm.core[3], 0x3F0F0F0Fu);
    EXPECT_EQ(arm.core[4], c.words[0] == "R4" ? 0x1234u : 0x44u);
  }
}

TEST_F(RunControl, ARunningCoreIsRefusedAndNothingIsWritten) {
  arm.in_debug = false;
  for (const Words& words : {Words{"SAVE", "R4", "1"}, Words{"SAVE", "0x1000", "1"}, Words{"LOAD", "0x1000"},
                             Words{"LOAD", "PC", "4", "STDOUT"}, Words{"CONTINUE", "0x8000"}}) {
    SCOPED_TRACE(words[0] + " " + words[1]);
    session.core.forget_state();
    arm.clear_events();
    CaptureStderr();
    const Words args(words.begin() + 1, words.end());
    const int result = report(context, words[0] == "SAVE"   ? cmd_save(context, args)
                                       : words[0] == "LOAD" ? cmd_load(context, args)
                                                            : cmd_continue(context, args));
    EXPECT_EQ(result, -1);
    EXPECT_EQ(GetCapturedStderr(),
              "ERROR: " + words[0] + " needs a halted core, and the core is running: HALT first\n");
    EXPECT_EQ(arm.events, (std::vector<std::string>{"select 2", "ice read 0x01"}));
    EXPECT_EQ(arm.chain1_scans, 0);
    EXPECT_TRUE(arm.memory.empty());
    session.core.write_registers();  // the exit's write-back: nothing, the core counts as running
    EXPECT_EQ(arm.events.size(), 2u);
  }
}

}  // namespace quillox
