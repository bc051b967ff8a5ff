#include "arm/memory_access.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "arm/arm_core.h"
#include "arm/ice.h"
#include "arm/registers.h"
#include "support/arm_fixture.h"

namespace quillox {

using ::testing::ElementsAre;

class MemoryAccess : public ArmFixture {
 protected:
  // A halted core with R0 = 0x1000 and R1 = 0x1001 in core and cache.
  void SetUp() override {
    ArmFixture::SetUp();
    arm.core[0] = 0x1000;
    arm.core[1] = 0x1001;
    arm.core[15] = 0x8018;
    ASSERT_TRUE(session.core.halt().is_ok());
    arm.core[0] = 0x1000;  // undo the CPSR that the register read left in R0
    arm.clear_events();
    clear_port();
    clear_trace();
    scans_before_ = arm.chain1_scans;
  }
  int chain1_scans() const { return arm.chain1_scans - scans_before_; }

 private:
  int scans_before_ = 0;
};

TEST_F(MemoryAccess, ReadWordRunsOneLoadAtSystemSpeed) {
  arm.memory[0x40000010] = 0xABCDEF01;
  std::uint32_t value = 0;
  ASSERT_TRUE(session.core.read_word(0x40000010, value).is_ok());
  EXPECT_EQ(value, 0xABCDEF01u);
  EXPECT_THAT(arm.events, ElementsAre("exec 0xE89E0001", "exec 0xE1A00000 x2", "exec 0x40000010",  // R0 = address
                                      "exec 0xE1A00000 x2", "exec 0xE1A00000 bp", "exec 0xE4901004", "exec 0xE1A00000",
                                      "restart", "select 2", "ice read 0x01",                 // back in debug state
                                      "select 1", "exec 0xE58E1000", "exec 0xE1A00000 x3"));  // R1 read back
  EXPECT_EQ(chain1_scans(), 5 + 4 + 4);
  EXPECT_TRUE(trace().find("scan in instruction:  0010\n") != std::string::npos);
  // The core's R0 and R1 changed; the cache keeps the stopped program's values.
  EXPECT_EQ(arm.core[0], 0x40000014u);
  EXPECT_EQ(arm.core[1], 0xABCDEF01u);
  EXPECT_EQ(session.core.registers.regs[0], 0x1000u);
  EXPECT_EQ(session.core.registers.regs[1], 0x1001u);
  EXPECT_EQ(session.core.debug_status(), 0x09u);
}

TEST_F(MemoryAccess, WriteWordRunsOneStoreAtSystemSpeed) {
  ASSERT_TRUE(session.core.write_word(0x40000020, 0x5A5A0001).is_ok());
  EXPECT_THAT(arm.events, ElementsAre("exec 0xE89E0001", "exec 0xE1A00000 x2", "exec 0x40000020", "exec 0xE1A00000",
                                      "exec 0xE89E0002", "exec 0xE1A00000 x2", "exec 0x5A5A0001",  // R1 = value
                                      "exec 0xE1A00000 x2", "exec 0xE1A00000 bp", "exec 0xE4801004", "exec 0xE1A00000",
                                      "restart", "select 2", "ice read 0x01"));
  EXPECT_EQ(chain1_scans(), 10 + 4);
  EXPECT_EQ(arm.memory, (std::map<std::uint32_t, std::uint32_t>{{0x40000020, 0x5A5A0001}}));
}

TEST_F(MemoryAccess, WriteBlockStoresTwelveWordsUpwardsWithOneAccess) {
  std::array<std::uint32_t, BLOCK_WORDS> words{};
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = 0xB0000000u + static_cast<std::uint32_t>(i);
  ASSERT_TRUE(session.core.write_block(0x40001000, words).is_ok());
  std::map<std::uint32_t, std::uint32_t> expected;
  for (std::uint32_t i = 0; i < BLOCK_WORDS; ++i) expected[0x40001000 + 4 * i] = 0xB0000000 + i;
  EXPECT_EQ(arm.memory, expected);
  EXPECT_EQ(arm.events.front(), "exec 0xE89E0FFF");
  EXPECT_THAT(std::vector<std::string>(arm.events.end() - 7, arm.events.end()),
              ElementsAre("exec 0xE1A00000 x2", "exec 0xE1A00000 bp", "exec 0xE88E0FFF", "exec 0xE1A00000", "restart",
                          "select 2", "ice read 0x01"));
  EXPECT_EQ(chain1_scans(), 16 + 5 + 4);
  EXPECT_EQ(arm.core[14], 0x40001000u);
}

TEST_F(MemoryAccess, ACoreThatDoesNotStopAgainFailsAfterThePollLimit) {
  port->recording = false;
  arm.returns_after_access = false;
  struct Case {
    const char* name;
    int poll_reads;
  };
  for (const Case& c : {Case{"read", 256}, Case{"write", 256}, Case{"block", 65536}}) {
    SCOPED_TRACE(c.name);
    arm.in_debug = true;
    arm.clear_events();
    const std::string name = c.name;
    std::uint32_t value = 0x77;
    Status result;
    if (name == "read") result = session.core.read_word(0x100, value);
    if (name == "write") result = session.core.write_word(0x100, 1);
    if (name == "block") result = session.core.write_block(0x100, {});
    ASSERT_FALSE(result.is_ok());
    EXPECT_EQ(result.error().exit_class, ExitClass::kCommandFailure);  // the core, not the link
    EXPECT_EQ(value, 0x77u);
    EXPECT_EQ(arm.events.back(), "ice read 0x01 x" + std::to_string(c.poll_reads));
    EXPECT_EQ(session.core.debug_status(), 0x09u);  // the polls do not record what they read
  }
}

// The host waits only for what decides whether to go on (a status poll) or a
// value it must hand on; every other scan goes out without a wait.
TEST_F(MemoryAccess, HostWaitsOnlyForPollsAndValues) {
  struct Step {
    const char* what;
    int waits;
    std::function<bool()> run;  // true: done
  };
  std::array<std::uint32_t, BLOCK_WORDS> block{};
  std::uint32_t value = 0;
  CaptureTicket first;
  CaptureTicket second;
  const std::vector<Step> steps{
      {"write_word", 1, [&] { return session.core.write_word(0x40000000, 1).is_ok(); }},
      {"write_block", 1, [&] { return session.core.write_block(0x40000000, block).is_ok(); }},
      {"read_word: the poll, then the word", 2, [&] { return session.core.read_word(0x40000000, value).is_ok(); }},
      // Two deferred reads: the second poll collects the first word on its way.
      {"read_word_deferred twice", 2,
       [&] {
         const bool first_started = session.core.read_word_deferred(0x40000100, first).is_ok();
         const bool second_started = session.core.read_word_deferred(0x40000104, second).is_ok();
         return first_started && second_started;
       }},
      {"the first word, already here", 0, [&] { return session.core.take_word(first, value).is_ok(); }},
      {"the second word", 1, [&] { return session.core.take_word(second, value).is_ok(); }},
  };
  arm.memory[0x40000104] = 0x600DF00D;
  for (const Step& step : steps) {
    const int before = port->collect_calls;
    EXPECT_TRUE(step.run()) << step.what;
    EXPECT_EQ(port->collect_calls - before, step.waits) << step.what;
  }
  EXPECT_EQ(value, 0x600DF00Du);
}

TEST_F(MemoryAccess, HaltReadsAllRegistersWithOneWait) {
  session.core.forget_state();  // the core counts as running; the model is still stopped
  const int before = port->collect_calls;
  ASSERT_TRUE(session.core.halt().is_ok());
  EXPECT_EQ(port->collect_calls - before, 2);  // the status poll that saw it stop, then the 17 registers
  EXPECT_EQ(session.core.registers.regs[REG_PC], 0x8000u);
}

TEST_F(MemoryAccess, ALostLinkFailsTheAccessWithoutScanningOn) {
  port->lose_link();
  std::uint32_t value = 0x1234;
  EXPECT_FALSE(session.core.read_word(0x40000000, value).is_ok());
  EXPECT_EQ(value, 0x1234u);
  EXPECT_FALSE(session.core.write_word(0x40000000, 1).is_ok());
  EXPECT_TRUE(session.core.halt().is_ok());  // still counts as stopped: nothing to do
  session.core.forget_state();
  EXPECT_FALSE(session.core.halt().is_ok());
  EXPECT_TRUE(port->accesses.empty());
}

// Runs of words: blocks of up to 14 through R0-R13, R14 walking the address,
// and no wait per block whatever the length.
TEST_F(MemoryAccess, RunsOfWordsLandInPlaceAndWaitAtMostTwice) {
  port->recording = false;
  for (std::size_t count : {1u, 13u, 14u, 15u, 29u, 100u}) {
    SCOPED_TRACE(count);
    arm.memory.clear();
    const std::uint32_t address = 0x40001000 + 4 * static_cast<std::uint32_t>(count);
    std::vector<std::uint32_t> words(count);
    for (std::size_t i = 0; i < count; ++i) words[i] = 0xC0DE0000u + static_cast<std::uint32_t>(count * 256 + i);
    int before = port->collect_calls;
    ASSERT_TRUE(session.core.write_words(address, words).is_ok());
    EXPECT_LE(port->collect_calls - before, 2);
    std::map<std::uint32_t, std::uint32_t> expected;
    for (std::size_t i = 0; i < count; ++i) expected[address + 4 * static_cast<std::uint32_t>(i)] = words[i];
    EXPECT_EQ(arm.memory, expected);  // nothing outside the run

    std::vector<std::uint32_t> read_back(count, 0);
    before = port->collect_calls;
    ASSERT_TRUE(session.core.read_words(address, read_back).is_ok());
    EXPECT_LE(port->collect_calls - before, 2);
    EXPECT_EQ(read_back, words);
  }
  // The registers used change behind the cache, which keeps the program's.
  EXPECT_EQ(session.core.registers.regs[0], 0x1000u);
  EXPECT_EQ(session.core.registers.regs[1], 0x1001u);
}

// A core that takes longer than the status read after its access: found out
// either from the first access (every access then waits) or from the deferred
// statuses of a run already under way (the run is done again, waiting), so no
// word is lost or misplaced.
TEST_F(MemoryAccess, RunsOfWordsCatchACoreSlowerThanTheScans) {
  port->recording = false;
  struct Case {
    const char* name;
    std::map<int, int> late_returns;
    int accesses;  // that reached the core
  };
  const std::vector<Case> cases{
      // Three blocks, each waited for.
      {"slow from the first access", {{1, 2}, {2, 2}, {3, 2}}, 3},
      // The third block's scans and RESTART find the core away; the run is
      // then done again, waiting: 2 + 3.
      {"late in the middle of the run", {{2, 2}}, 5},
  };
  for (const Case& c : cases) {
    for (bool reading : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (reading ? ", read" : ", write"));
      arm.memory.clear();
      std::vector<std::uint32_t> words(40);
      for (std::size_t i = 0; i < words.size(); ++i) words[i] = 0x5EED0000u + static_cast<std::uint32_t>(i);
      if (reading) {
        for (std::size_t i = 0; i < words.size(); ++i)
          arm.memory[0x40002000 + 4 * static_cast<std::uint32_t>(i)] = words[i];
      }
      arm.accesses = 0;
      arm.late_returns = c.late_returns;
      arm.clear_events();
      std::vector<std::uint32_t> read_back(words.size(), 0);
      const Status result =
          reading ? session.core.read_words(0x40002000, read_back) : session.core.write_words(0x40002000, words);
      ASSERT_TRUE(result.is_ok());
      EXPECT_EQ(arm.accesses, c.accesses);
      if (reading) {
        EXPECT_EQ(read_back, words);
      } else {
        std::map<std::uint32_t, std::uint32_t> expected;
        for (std::size_t i = 0; i < words.size(); ++i)
          expected[0x40002000 + 4 * static_cast<std::uint32_t>(i)] = words[i];
        EXPECT_EQ(arm.memory, expected);
      }
    }
  }
}

TEST_F(MemoryAccess, RunsOfWordsFailWhenTheCoreStaysAwayOrTheLinkIsLost) {
  port->recording = false;
  std::vector<std::uint32_t> words(20, 0x11111111);
  arm.returns_after_access = false;
  const auto failed_as = [](const Status& result, ExitClass exit_class) {
    return !result.is_ok() && result.error().exit_class == exit_class;
  };
  EXPECT_TRUE(failed_as(session.core.write_words(0x40000000, words), ExitClass::kCommandFailure));
  arm.in_debug = true;
  EXPECT_TRUE(failed_as(session.core.read_words(0x40000000, words), ExitClass::kCommandFailure));
  arm.returns_after_access = true;
  arm.in_debug = true;
  port->lose_link();
  EXPECT_TRUE(failed_as(session.core.write_words(0x40000000, words), ExitClass::kAdapterFailure));
  EXPECT_TRUE(failed_as(session.core.read_words(0x40000000, words), ExitClass::kAdapterFailure));
}

}  // namespace quillox
