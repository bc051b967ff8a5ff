#include "arm/arm_core.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arm/ice.h"
#include "arm/registers.h"
#include "tap/tap.h"
#include "support/arm_fixture.h"

namespace quillox {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// Core registers with distinct values, so no two data words fold together.
std::vector<std::uint32_t> sample_core() {
  std::vector<std::uint32_t> core(17);
  for (int r = 0; r < 16; ++r)
    core[static_cast<std::size_t>(r)] =
        0x11110000u * static_cast<std::uint32_t>(r % 15 + 1) + static_cast<std::uint32_t>(r);
  core[15] = 0x00008018;  // what STM stores for the PC after a breakpoint entry before 0x8000
  core[16] = 0x600000D3;
  return core;
}

const std::vector<std::string> kArmWatchpoint = {
    "ice write 0x08 0x00000000", "ice write 0x09 0xFFFFFFFF", "ice write 0x0A 0x00000000",
    "ice write 0x0B 0xFFFFFFFF", "ice write 0x0C 0x00000100", "ice write 0x0D 0xFFFFFFF7",
};

// STMIA R0, {R0-R15}, two NOPs, sixteen NOPs whose captures are R0-R15; MRS
// R0, CPSR with its NOPs; STR R0, [R14] with its NOPs and the capturing NOP.
const std::vector<std::string> kReadRegisters = {
    "select 1",           "exec 0xE880FFFF", "exec 0xE1A00000 x18", "exec 0xE10F0000",
    "exec 0xE1A00000 x2", "exec 0xE58E0000", "exec 0xE1A00000 x3",
};

std::vector<std::string> halt_at_once_events() {
  std::vector<std::string> events = {"select 2"};
  events.insert(events.end(), kArmWatchpoint.begin(), kArmWatchpoint.end());
  events.insert(events.end(), {"ice read 0x01", "ice write 0x0C 0x00000000", "tap reset"});
  events.insert(events.end(), kReadRegisters.begin(), kReadRegisters.end());
  return events;
}

}  // namespace

class ArmCoreInjection : public ArmFixture {};

TEST_F(ArmCoreInjection, NopFrameShiftsBreakpointThenTheWordMsbFirst) {
  session.tap.select_chain(1);
  clear_trace();
  session.core.exec(ARM_NOP, 0);
  session.core.exec(ARM_NOP, 1);
  // Bytes 0x0E 0x0B 0x00 0x00 0x00, then 0x0F 0x0B 0x00 0x00 0x00, each bit shown as shifted.
  EXPECT_EQ(trace(),
            "scan in data:\n01110000 11010000 00000000 00000000 0\n"
            "scan in data:\n11110000 11010000 00000000 00000000 0\n");
  EXPECT_THAT(arm.events, ElementsAre("select 1", "exec 0xE1A00000", "exec 0xE1A00000 bp"));
  EXPECT_EQ(arm.core_clocks, 2);  // one idle clock after each scan
  EXPECT_EQ(tap.state(), TapState::RunTestIdle);
}

TEST_F(ArmCoreInjection, ExecReturnsTheWordOnTheDataBus) {
  const std::vector<std::uint32_t> words = {0x80000001, 0x12345678, 0xFFFFFFFF, 0x00000000, 0xE1A00000};
  for (std::size_t i = 0; i < words.size(); ++i) arm.bus_out[static_cast<int>(i)] = words[i];
  for (std::uint32_t word : words) EXPECT_EQ(session.core.exec(0xA5A5A5A5, 0), word);
  EXPECT_EQ(arm.events.back(), "exec 0xA5A5A5A5 x5");
}

TEST_F(ArmCoreInjection, CoreRegisterTransfers) {
  arm.core[5] = 0xDEADBEEF;
  EXPECT_EQ(session.core.read_core_register(5), 0xDEADBEEFu);
  session.core.write_core_register(3, 0x01234567);
  session.core.write_core_register(15, 0x00400000);
  EXPECT_EQ(arm.core[3], 0x01234567u);
  EXPECT_EQ(arm.core[15], 0x00400000u);
  EXPECT_THAT(arm.events, ElementsAre("select 1", "exec 0xE58E5000", "exec 0xE1A00000 x3",         //
                                      "exec 0xE89E0008", "exec 0xE1A00000 x2", "exec 0x01234567",  //
                                      "exec 0xE1A00000", "exec 0xE89E8000", "exec 0xE1A00000 x2",  //
                                      "exec 0x00400000", "exec 0xE1A00000 x3"));  // PC: pipeline refill
}

TEST_F(ArmCoreInjection, LoadMultipleLoadsFromR0Upwards) {
  const std::vector<std::uint32_t> words = {0xA, 0xB, 0xC};
  session.core.load_multiple(words);
  EXPECT_THAT(arm.events, ElementsAre("select 1", "exec 0xE89E0007", "exec 0xE1A00000 x2", "exec 0x0000000A",
                                      "exec 0x0000000B", "exec 0x0000000C", "exec 0xE1A00000"));
  EXPECT_EQ(arm.core[0], 0xAu);
  EXPECT_EQ(arm.core[2], 0xCu);
  EXPECT_EQ(arm.core[3], 0u);
}

TEST_F(ArmCoreInjection, HaltOnACoreThatStopsAtOnceReadsTheRegisters) {
  arm.core = sample_core();
  const std::vector<std::uint32_t> before = arm.core;
  ASSERT_TRUE(session.core.halt().is_ok());
  EXPECT_THAT(arm.events, ElementsAreArray(halt_at_once_events()));
  EXPECT_EQ(arm.chain1_scans, 26);
  EXPECT_EQ(session.core.debug_status(), 0x09u);
  EXPECT_EQ(arm.ice_registers[0x0C], 0u);  // disarmed
  const RegisterCache& cache = session.core.registers;
  for (int r = 0; r < 15; ++r)
    EXPECT_EQ(cache.regs[static_cast<std::size_t>(r)], before[static_cast<std::size_t>(r)]) << "R" << r;
  EXPECT_EQ(cache.regs[REG_PC], 0x00008000u);  // 24 less than the stored PC
  EXPECT_EQ(cache.regs[REG_CPSR], 0x600000D3u);
  EXPECT_EQ(arm.core[0], 0x600000D3u);  // the MRS left the CPSR in the core's R0
}

TEST_F(ArmCoreInjection, HaltOnACoreThatNeverStopsGivesUpAfter256Reads) {
  arm.stops_at_watchpoint = false;
  for (std::uint32_t status : {0x00u, 0x01u, 0x08u}) {
    SCOPED_TRACE(status);
    session.core.registers = RegisterCache{};
    session.core.record_debug_status(0);
    session.tap.select_chain(NO_CHAIN);
    arm.clear_events();
    arm.status_running = status;
    EXPECT_FALSE(session.core.halt().is_ok());
    std::vector<std::string> expected = {"select 2"};
    expected.insert(expected.end(), kArmWatchpoint.begin(), kArmWatchpoint.end());
    expected.push_back("ice read 0x01 x256");
    EXPECT_THAT(arm.events, ElementsAreArray(expected));
    EXPECT_EQ(session.core.debug_status(), status);
    EXPECT_EQ(arm.ice_registers[0x0C], 0x100u);  // left armed
    EXPECT_EQ(arm.chain1_scans, 0);
  }
}

TEST_F(ArmCoreInjection, HaltWhenAlreadyStoppedScansNothing) {
  session.core.record_debug_status(0x19);
  ASSERT_TRUE(session.core.registers.set("R4", 44).is_ok());
  EXPECT_TRUE(session.core.halt().is_ok());
  EXPECT_TRUE(port->accesses.empty());
  EXPECT_EQ(trace(), "");
  EXPECT_EQ(session.core.registers.regs[4], 44u);
}

TEST_F(ArmCoreInjection, AfterForgettingAStoppedCoreHaltArmsAgainAndRereads) {
  arm.core = sample_core();
  ASSERT_TRUE(session.core.halt().is_ok());
  session.core.forget_state();
  arm.core[7] = 0x77777777;
  arm.clear_events();
  ASSERT_TRUE(session.core.halt().is_ok());
  EXPECT_THAT(arm.events, ElementsAreArray(halt_at_once_events()));
  EXPECT_EQ(session.core.registers.regs[7], 0x77777777u);
}

TEST_F(ArmCoreInjection, WriteRegistersOnlyWhenStopped) {
  arm.core = sample_core();
  ASSERT_TRUE(session.core.registers.set("R2", 0x22).is_ok());
  session.core.write_registers();
  EXPECT_TRUE(port->accesses.empty());

  ASSERT_TRUE(session.core.halt().is_ok());
  arm.core = std::vector<std::uint32_t>(17, 0);  // the core's registers got clobbered
  ASSERT_TRUE(session.core.registers.set("R2", 0x22).is_ok());
  ASSERT_TRUE(session.core.registers.set("PC", 0x9000).is_ok());
  arm.clear_events();
  const int scans_before = arm.chain1_scans;
  session.core.write_registers();
  EXPECT_EQ(arm.chain1_scans - scans_before, 22);  // LDM, 2 NOPs, 16 words, 3 NOPs
  EXPECT_EQ(arm.events.front(), "exec 0xE89EFFFF");
  EXPECT_EQ(arm.events.back(), "exec 0xE1A00000 x3");
  const RegisterCache& cache = session.core.registers;
  for (int r = 0; r < 15; ++r)
    EXPECT_EQ(arm.core[static_cast<std::size_t>(r)], cache.regs[static_cast<std::size_t>(r)]) << "R" << r;
  // The core is left as a breakpoint entry before 0x9000 leaves it: the next
  // instruction fed sits 12 bytes on, two past the loaded PC.
  EXPECT_EQ(arm.core[15], 0x9004u);
  EXPECT_EQ(arm.core[16], 0u);  // the CPSR is not written back
  EXPECT_TRUE(arm.in_debug);
}

TEST_F(ArmCoreInjection, RestartWritesEverythingBackAndRunsFromTheCachedPc) {
  arm.core = sample_core();
  ASSERT_TRUE(session.core.halt().is_ok());
  for (int r = 0; r < 16; ++r)
    session.core.registers.regs[static_cast<std::size_t>(r)] = 0x100 + static_cast<std::uint32_t>(r);
  ASSERT_TRUE(session.core.registers.set("PC", 0x40000000).is_ok());
  ASSERT_TRUE(session.core.registers.set("CPSR", 0x200000DF).is_ok());
  arm.core = std::vector<std::uint32_t>(17, 0);
  arm.clear_events();
  clear_trace();
  const int scans_before = arm.chain1_scans;

  EXPECT_TRUE(session.core.restart().is_ok());

  std::vector<std::string> expected = {
      "exec 0xE89E0001", "exec 0xE1A00000 x2", "exec 0x200000DF", "exec 0xE1A00000",  // R0 = CPSR
      "exec 0xE12FF000", "exec 0xE1A00000 x2",                                        // MSR CPSR_fsxc, R0
      "exec 0xE89EFFFF", "exec 0xE1A00000 x2",                                        // LDMIA R14, {R0-R15}
  };
  for (int r = 0; r < 15; ++r) {
    char word[32];
    std::snprintf(word, sizeof word, "exec 0x%08X", 0x100 + r);
    expected.push_back(word);
  }
  expected.insert(expected.end(), {"exec 0x40000000", "exec 0xE1A00000 x3",                     //
                                   "exec 0xE1A00000 bp", "exec 0xEAFFFFFB", "exec 0xE1A00000",  //
                                   "restart"});
  EXPECT_THAT(arm.events, ElementsAreArray(expected));
  EXPECT_EQ(arm.chain1_scans - scans_before, 33);
  EXPECT_TRUE(trace().ends_with("scan in instruction:  0010\n"));
  EXPECT_FALSE(arm.in_debug);
  EXPECT_EQ(arm.resumed_at, 0x40000000u);
  EXPECT_EQ(arm.core[16], 0x200000DFu);
  EXPECT_EQ(arm.core[4], 0x104u);
  EXPECT_EQ(session.core.debug_status(), 0u);
  EXPECT_EQ(session.tap.current_chain(), NO_CHAIN);
}

TEST_F(ArmCoreInjection, DebugRequestEntryStoresTheArmPcOneInstructionNearer) {
  // A core still held by DBGRQ stopped on the boundary before R: STM stores R + 20.
  arm.core = sample_core();
  arm.core[15] = 0x8014;
  arm.status_in_debug = 0x0B;
  ASSERT_TRUE(session.core.halt().is_ok());
  EXPECT_EQ(session.core.registers.regs[REG_PC], 0x8000u);
  // The write-back leaves the core as that entry left it: the loaded PC is
  // two instructions behind the next one fed.
  session.core.write_registers();
  EXPECT_EQ(arm.core[15], 0x8000u);
}

namespace {

// The switch of a core stopped in Thumb state into ARM state, as the core sees it.
std::vector<std::string> thumb_switch_events(bool aligning_nop) {
  return {"exec 0x60006000",  // STR R0, [R0]
          "exec 0x46C046C0 x3",
          "exec 0x46784678",  // MOV R0, PC
          "exec 0x60006000",  // STR R0, [R0]
          aligning_nop ? "exec 0x46C046C0 x4" : "exec 0x46C046C0 x3",
          "exec 0x47784778",  // BX PC
          "exec 0x46C046C0 x2"};
}

std::string exec_event(std::uint32_t word) {
  char text[32];
  std::snprintf(text, sizeof text, "exec 0x%08X", word);
  return text;
}

}  // namespace

class ThumbHalt : public ArmFixture {
 protected:
  // A core stopped in Thumb state before `resume_at`; MOV R0, PC reads `pc_read`.
  void halt_in_thumb(std::uint32_t pc_read, std::uint32_t status = 0x09) {
    arm.core = sample_core();
    arm.core[16] = 0x600000DF;  // SYSTEM mode; T reads clear once in ARM state
    arm.thumb = true;
    arm.thumb_pc_read = pc_read;
    arm.status_in_debug = status;
    ASSERT_TRUE(session.core.halt().is_ok());
  }
};

TEST_F(ThumbHalt, SwitchesToArmAndKeepsTheProgramsRegisters) {
  struct Case {
    std::uint32_t status;
    std::uint32_t pc_read;
    std::uint32_t pc;
    bool aligning_nop;  // BX PC would otherwise read an address off a word
  };
  const std::vector<Case> cases = {
      {0x09, 0x40000110, 0x40000100, false},  // breakpoint-type entry: R + 16
      {0x09, 0x40000112, 0x40000102, true},
      {0x0B, 0x4000010E, 0x40000100, true},  // debug request: R + 14
      {0x0B, 0x40000110, 0x40000102, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pc);
    session.core.forget_state();
    arm.clear_events();
    halt_in_thumb(c.pc_read, c.status);
    std::vector<std::string> expected = {"select 2"};
    expected.insert(expected.end(), kArmWatchpoint.begin(), kArmWatchpoint.end());
    expected.insert(expected.end(), {"ice read 0x01", "ice write 0x0C 0x00000000", "tap reset", "select 1"});
    const std::vector<std::string> to_arm = thumb_switch_events(c.aligning_nop);
    expected.insert(expected.end(), to_arm.begin(), to_arm.end());
    expected.insert(expected.end(), kReadRegisters.begin() + 1, kReadRegisters.end());
    EXPECT_THAT(arm.events, ElementsAreArray(expected));
    EXPECT_FALSE(arm.thumb);

    const RegisterCache& cache = session.core.registers;
    const std::vector<std::uint32_t> program = sample_core();
    for (int r = 0; r < 15; ++r)
      EXPECT_EQ(cache.regs[static_cast<std::size_t>(r)], program[static_cast<std::size_t>(r)]) << "R" << r;
    EXPECT_EQ(cache.regs[REG_PC], c.pc);
    EXPECT_EQ(cache.regs[REG_CPSR], 0x600000FFu);
    const std::string dump = format_registers(cache, session.core.debug_status());
    EXPECT_TRUE(dump.starts_with("; THUMB DBG\n")) << dump;
    EXPECT_TRUE(dump.ends_with("CPSR 0x600000FF ; -ZC-" + std::string(20, '-') + "IFT SYSTEM\n")) << dump;
  }
}

TEST_F(ThumbHalt, RestartReturnsToThumbStateAtThePc) {
  halt_in_thumb(0x40000110);
  for (int r = 0; r < 15; ++r)
    session.core.registers.regs[static_cast<std::size_t>(r)] = 0x100 + static_cast<std::uint32_t>(r);
  arm.core = std::vector<std::uint32_t>(17, 0);
  arm.clear_events();
  const int scans_before = arm.chain1_scans;

  EXPECT_TRUE(session.core.restart().is_ok());

  std::vector<std::string> expected = {
      "exec 0xE89E0001", "exec 0xE1A00000 x2", "exec 0x600000DF", "exec 0xE1A00000",  // R0 = CPSR without T
      "exec 0xE12FF000", "exec 0xE1A00000 x2",                                        // MSR CPSR_fsxc, R0
      "exec 0xE89E7FFF", "exec 0xE1A00000 x2",                                        // LDMIA R14, {R0-R14}
      "exec 0x40000101",                                                              // R0 = PC + Thumb bit
  };
  for (int r = 1; r < 15; ++r) expected.push_back(exec_event(0x100 + static_cast<std::uint32_t>(r)));
  expected.insert(expected.end(), {"exec 0xE1A00000", "exec 0xE12FFF10", "exec 0xE1A00000 x2",  // BX R0
                                   "exec 0x48004800", "exec 0x46C046C0 x2", "exec 0x00000100",  // LDR R0, [PC]
                                   "exec 0x46C046C0", "exec 0x46C046C0 bp", "exec 0xE7FAE7FA",  // B back
                                   "exec 0x46C046C0", "restart"});
  EXPECT_THAT(arm.events, ElementsAreArray(expected));
  EXPECT_EQ(arm.chain1_scans - scans_before, 38);
  EXPECT_FALSE(arm.in_debug);
  EXPECT_TRUE(arm.resumed_in_thumb);
  EXPECT_EQ(arm.resumed_at, 0x40000100u);
  EXPECT_EQ(arm.core[0], 0x100u);
  EXPECT_EQ(arm.core[14], 0x10Eu);
  EXPECT_EQ(arm.core[16], 0x600000DFu);
  EXPECT_EQ(session.core.debug_status(), 0u);
}

TEST_F(ThumbHalt, WriteBackLeavesTheCoreInThumbStateAsTheHaltFoundIt) {
  struct Case {
    std::uint32_t status;
    std::uint32_t pc_read;
    std::uint32_t entered_at;  // where BX R0 takes the core
  };
  // After the switch back the next instruction fetched sits 6 bytes past where
  // BX R0 went, where a breakpoint entry before the PC leaves it (a debug
  // request, 4 bytes past the PC).
  for (const Case& c : std::vector<Case>{{0x09, 0x40000110, 0x40000101}, {0x0B, 0x4000010E, 0x400000FF}}) {
    SCOPED_TRACE(c.status);
    session.core.forget_state();
    halt_in_thumb(c.pc_read, c.status);
    ASSERT_TRUE(session.core.registers.set("R0", 0xA0).is_ok());
    arm.clear_events();
    session.core.write_registers();
    std::vector<std::string> expected = {"exec 0xE89E7FFF", "exec 0xE1A00000 x2", exec_event(c.entered_at)};
    for (int r = 1; r < 15; ++r) expected.push_back(exec_event(sample_core()[static_cast<std::size_t>(r)]));
    expected.insert(expected.end(), {"exec 0xE1A00000", "exec 0xE12FFF10", "exec 0xE1A00000 x2", "exec 0x48004800",
                                     "exec 0x46C046C0 x2", "exec 0x000000A0", "exec 0x46C046C0"});
    EXPECT_THAT(arm.events, ElementsAreArray(expected));
    EXPECT_TRUE(arm.thumb);
    EXPECT_TRUE(arm.in_debug);
    EXPECT_EQ(arm.core[0], 0xA0u);
  }
}

}  // namespace quillox
