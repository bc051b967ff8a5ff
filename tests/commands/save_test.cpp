#include "commands/save.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "arm/registers.h"
#include "commands/outcome.h"
#include "output/output.h"
#include "commands/target_fixture.h"

namespace quillox {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

namespace {

using Words = std::vector<std::string>;
using Memory = std::map<std::uint32_t, std::uint32_t>;

// One Intel HEX record with its checksum, CR LF ended.
std::string record(int type, std::uint32_t address, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(address >> 8),
                                     static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(type)};
  bytes.insert(bytes.end(), data.begin(), data.end());
  unsigned sum = 0;
  std::string text = ":";
  char digits[3];
  for (std::uint8_t b : bytes) {
    sum += b;
    std::snprintf(digits, sizeof digits, "%02X", b);
    text += digits;
  }
  std::snprintf(digits, sizeof digits, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
  return text + digits + "\r\n";
}

std::vector<std::uint8_t> counting(std::size_t count, std::uint8_t first) {
  std::vector<std::uint8_t> bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
  return bytes;
}

// Memory words made of `bytes` from address on (address word aligned, length a multiple of 4).
Memory words_of(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
  Memory memory;
  for (std::size_t i = 0; i + 3 < bytes.size(); i += 4) {
    memory[address + static_cast<std::uint32_t>(i)] =
        static_cast<std::uint32_t>(bytes[i]) | static_cast<std::uint32_t>(bytes[i + 1]) << 8 |
        static_cast<std::uint32_t>(bytes[i + 2]) << 16 | static_cast<std::uint32_t>(bytes[i + 3]) << 24;
  }
  return memory;
}

}  // namespace

class Save : public HaltedTarget {
 protected:
  int save(const Words& words) {
    int& check_failed = context.check_failed;
    const int result = report(context, cmd_save(context, words));
    EXPECT_EQ(check_failed, 0);
    return result;
  }
};

TEST_F(Save, ValuesGoToMemoryWordByWordOrToTheCachedRegister) {
  EXPECT_EQ(save({"0x1000"}), 0);
  EXPECT_THAT(arm.events, IsEmpty());
  EXPECT_EQ(save({"0x1000", "1", "2", "0xFFFFFFFF"}), 0);
  EXPECT_EQ(arm.memory, (Memory{{0x1000, 1}, {0x1004, 2}, {0x1008, 0xFFFFFFFF}}));
  EXPECT_EQ(accesses(), Words(3, "store"));

  arm.clear_events();
  EXPECT_EQ(save({"pc", "0x100"}), 0);
  EXPECT_EQ(save({"R0", "1", "2"}), 0);
  ASSERT_TRUE(session.core.registers.set("R1", 0x77).is_ok());
  EXPECT_EQ(save({"R1", "5", "r1"}), 0);  // a value is read when its turn comes
  EXPECT_THAT(arm.events, IsEmpty());     // only the cache changes
  EXPECT_EQ(session.core.registers.regs[REG_PC], 0x100u);
  EXPECT_EQ(session.core.registers.regs[0], 2u);
  EXPECT_EQ(session.core.registers.regs[1], 5u);
  EXPECT_EQ(save({"0x2000", "R0", "pc"}), 0);
  EXPECT_EQ(arm.memory[0x2000], 2u);
  EXPECT_EQ(arm.memory[0x2004], 0x100u);
}

TEST_F(Save, FailuresBeforeAnythingIsWritten) {
  write_file("data.bin", std::string(8, '\x11'));
  std::filesystem::create_directory("folder");
  struct Case {
    Words args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"0x1000", "1", "2", "bogus"}, "Unknown register bogus\n"},
      {{"0x1000", "./data.bin", "R16"}, "Unknown register R16\n"},
      {{"0x1000", "./missing.bin", "1"}, "Failed to open ./missing.bin\n"},
      {{"0x1000", "./folder/", "1"}, "Failed to open ./folder/\n"},
      {{"abc", "1"}, ""},  // no register of that name to write
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    CaptureStderr();
    EXPECT_EQ(save(c.args), -1);
    EXPECT_EQ(GetCapturedStderr(), c.message);
    EXPECT_TRUE(port->accesses.empty());
  }
}

TEST_F(Save, ABinaryFileGoesInBlocksAndItsLastBytesAreMergedIntoTheirWord) {
  // 102 bytes: 25 words in one run (blocks of 14 and 11 words), two bytes into the word at 0x1064.
  const std::vector<std::uint8_t> bytes = counting(102, 1);
  write_file("agent.bin", std::string(bytes.begin(), bytes.end()));
  arm.memory[0x1064] = 0xCCDDEEFF;
  EXPECT_EQ(save({"0x1000", "./agent.bin", "7"}), 0);

  Memory expected = words_of(0x1000, bytes);
  expected[0x1064] = 0xCCDD0000u | static_cast<std::uint32_t>(bytes[101]) << 8 | bytes[100];
  expected[0x1068] = 7;
  EXPECT_EQ(arm.memory, expected);
  EXPECT_THAT(accesses(), ElementsAre("run", "run", "load", "store", "store"));
  EXPECT_NE(std::find(arm.events.begin(), arm.events.end(), "exec 0x00001000"),
            arm.events.end());  // the run's R14, which the blocks walk on
}

TEST_F(Save, AFileBeforeStandardInputOrARegisterStartsAtAddressZero) {
  write_file("four.bin", "\x01\x02\x03\x04");
  EXPECT_EQ(save({"R2", "./four.bin", "9"}), 0);
  EXPECT_EQ(arm.memory, (Memory{{0, 0x04030201}}));
  EXPECT_EQ(session.core.registers.regs[2], 9u);
}

TEST_F(Save, HexRecordsLandAtTheirOwnAddressesAcrossJumpsAndAboveSixtyFourKiB) {
  const std::vector<std::uint8_t> run = counting(64, 0x40);   // 0x40000000..0x4000003F
  const std::vector<std::uint8_t> later = counting(8, 0x90);  // 0x40000100
  const std::vector<std::uint8_t> segment = counting(4, 0xA0);
  std::string hex = record(4, 0, {0x40, 0x00});
  for (std::size_t i = 0; i < run.size(); i += 16) {
    hex +=
        record(0, static_cast<std::uint32_t>(i),
               std::vector<std::uint8_t>(run.begin() + static_cast<long>(i), run.begin() + static_cast<long>(i) + 16));
  }
  hex += record(0, 0x100, later);
  hex += record(2, 0, {0x10, 0x00});  // segment base 0x10000
  hex += record(0, 0x20, segment);
  hex += record(1, 0, {});
  write_file("app.hex", hex);

  EXPECT_EQ(save({"0x1000", "./app.hex", "5"}), 0);  // the address given has no effect on a HEX file
  Memory expected = words_of(0x40000000, run);
  expected.merge(words_of(0x40000100, later));
  expected.merge(words_of(0x10020, segment));
  expected[0x10024] = 5;
  EXPECT_EQ(arm.memory, expected);
  // The four records of the run gathered into one run of blocks (14 + 2 words); each jump word by word.
  EXPECT_THAT(accesses(), ElementsAre("run", "run", "store", "store", "store", "store"));
}

TEST_F(Save, BytesThatFillPartOfAWordKeepItsOtherBytes) {
  struct Case {
    std::uint32_t address;
    std::vector<std::uint8_t> data;
    Memory expected;
  };
  const std::vector<Case> cases = {
      {0x1002, {0xA1, 0xA2, 0xA3, 0xA4, 0xA5}, {{0x1000, 0xA2A13333}, {0x1004, 0x44A5A4A3}}},
      {0x1001, {0xB1}, {{0x1000, 0x3333B133}, {0x1004, 0x44444444}}},
      {0x1000, {0xC1, 0xC2, 0xC3}, {{0x1000, 0x33C3C2C1}, {0x1004, 0x44444444}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    arm.memory = {{0x1000, 0x33333333}, {0x1004, 0x44444444}};
    write_file("part.hex", record(0, c.address, c.data) + record(1, 0, {}));
    EXPECT_EQ(save({"0", "./part.hex"}), 0);
    EXPECT_EQ(arm.memory, c.expected);
  }
}

TEST_F(Save, ADamagedHexFileWritesNothingAndNamesTheLine) {
  const std::string good = record(0, 0x1000, counting(16, 1)) + record(0, 0x1010, counting(16, 0x21));
  std::string bad_checksum = record(0, 0x1020, counting(4, 0x31));
  bad_checksum[bad_checksum.size() - 3] ^= 1;
  struct Case {
    std::string text;
    int line;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {good + bad_checksum + record(1, 0, {}), 3, "checksum 0x03, the record's bytes give 0x02"},
      {good + ":0410300001020", 3, "record cut short"},
      {good + record(1, 0, {}).substr(0, 8) + "x\r\n", 3, "'x' is not a hex digit"},
      {good + "\r\n" + record(0, 0x1030, {1, 2, 3, 4}) + "garbage\n", 5, "a record must start with ':'"},
      // Meant as HEX from its first record on: refused, never written as raw binary.
      {":0100000001FF\n", 1, "checksum 0xFF, the record's bytes give 0xFE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    write_file("app.hex", c.text);
    CaptureStderr();
    EXPECT_EQ(save({"0", "./app.hex", "5"}), -1);
    EXPECT_EQ(GetCapturedStderr(),
              "./app.hex(" + std::to_string(c.line) + "): damaged HEX record (" + c.reason + "), nothing written\n");
    EXPECT_TRUE(port->accesses.empty());
  }
}

TEST_F(Save, StandardInputLinesNameAnAddressOrARegisterEach) {
  write_file("four.bin", "\x0D\x0C\x0B\x0A");
  // A line longer than 254 characters is read in pieces, each a line of its own.
  const std::string long_line = std::string(240, ' ') + "0x3000 6" + std::string(10, ' ') + "0x3004 7\n";
  write_file("input.txt", "0x1000 5\n; comment\n\n   \nR1 9 ; nine\nR2 1 2\n0x1100 0x11\r\nlr 0x14\n" + long_line +
                              "bogus 1\n0x4000 1\n");
  std::FILE* input = std::fopen("input.txt", "rb");
  ASSERT_NE(input, nullptr);
  context.input = input;
  CaptureStderr();
  EXPECT_EQ(save({"stdin", "./four.bin", "1", "2"}), -1);  // values after STDIN are not used
  EXPECT_EQ(GetCapturedStderr(), "");
  std::fclose(input);
  EXPECT_EQ(arm.memory, (Memory{{0, 0x0A0B0C0D}, {0x1000, 5}, {0x1100, 0x11}, {0x3000, 6}, {0x3004, 7}}));
  EXPECT_EQ(session.core.registers.regs[1], 9u);
  EXPECT_EQ(session.core.registers.regs[2], 0u);
  EXPECT_EQ(session.core.registers.regs[REG_LR], 0x14u);
}

TEST_F(Save, AFailedWriteEndsTheCommand) {
  arm.returns_after_access = false;
  CaptureStderr();
  EXPECT_EQ(save({"0x1000", "1", "2"}), -1);
  EXPECT_EQ(GetCapturedStderr(),
            "ERROR: Memory write at 0x00001000 was not completed: the core did not come back to debug state\n");
  EXPECT_EQ(accesses(), Words{"store"});
  arm.clear_events();
  write_file("data.bin", std::string(100, '\x55'));
  CaptureStderr();
  EXPECT_EQ(save({"0x1000", "./data.bin", "1"}), -1);
  EXPECT_EQ(GetCapturedStderr(),
            "ERROR: Memory write at 0x00001000 was not completed: the core did not come back to debug state\n");
  EXPECT_EQ(accesses(), Words{"run"});
}

}  // namespace quillox
