#include "arm/memory_access.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>
#include <vector>

#include "arm/arm_core.h"
#include "arm/ice.h"
#include "arm/registers.h"
#include "support/arm_fixture.h"

using ::testing::ElementsAre;

class MemoryAccess : public ArmFixture {
 protected:
  // A halted core with R0 = 0x1000 and R1 = 0x1001 in core and cache.
  void SetUp() override {
    ArmFixture::SetUp();
    arm.core[0] = 0x1000;
    arm.core[1] = 0x1001;
    arm.core[15] = 0x8018;
    ASSERT_EQ(session.core.halt(), 0);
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
  ASSERT_EQ(session.core.read_word(0x40000010, value), 0);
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
  ASSERT_EQ(session.core.write_word(0x40000020, 0x5A5A0001), 0);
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
  ASSERT_EQ(session.core.write_block(0x40001000, words), 0);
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
    int result = 0;
    if (name == "read") result = session.core.read_word(0x100, value);
    if (name == "write") result = session.core.write_word(0x100, 1);
    if (name == "block") result = session.core.write_block(0x100, {});
    EXPECT_EQ(result, -1);
    EXPECT_EQ(value, 0x77u);
    EXPECT_EQ(arm.events.back(), "ice read 0x01 x" + std::to_string(c.poll_reads));
    EXPECT_EQ(session.core.debug_status(), 0x09u);  // the polls do not record what they read
  }
}
