#include "commands/load.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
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

std::string bytes_of(std::initializer_list<std::uint32_t> words) {
  std::string bytes;
  for (std::uint32_t word : words) {
    for (int b = 0; b < 4; ++b) bytes += static_cast<char>((word >> (8 * b)) & 0xFF);
  }
  return bytes;
}

}  // namespace

class Load : public HaltedTarget {
 protected:
  void SetUp() override {
    HaltedTarget::SetUp();
    for (std::uint32_t i = 0; i < 8; ++i) arm.memory[0x1000 + 4 * i] = 0xA0000000u + i;
  }
  int load(const Words& words) { return report(context, cmd_load(context, words)); }

  int& check_failed = context.check_failed;
};

TEST_F(Load, ListsRoundedUpWordsOnStandardOutput) {
  struct Case {
    Words args;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {{"0x1000", "16", "STDOUT"},
       {"0x00001000 0xA0000000", "0x00001004 0xA0000001", "0x00001008 0xA0000002", "0x0000100C 0xA0000003"}},
      {{"4096", "5", "stdout"}, {"0x00001000 0xA0000000", "0x00001004 0xA0000001"}},
      {{"0x1000", "1", "StdOut"}, {"0x00001000 0xA0000000"}},
      {{"0x1000", "0", "STDOUT"}, {}},
      {{"0x1000"}, {}},  // one word read, nothing shown
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    arm.clear_events();
    EXPECT_EQ(load(c.args), 0);
    EXPECT_EQ(shown_lines(), c.lines);
    const std::size_t reads = c.args.size() == 1 ? 1 : c.lines.size();
    EXPECT_EQ(accesses(), std::vector<std::string>(reads, "load"));
  }
  EXPECT_EQ(check_failed, 0);
}

TEST_F(Load, WritesTheOutputFileLeastSignificantByteFirstAfterEmptyingIt) {
  write_file("dump.bin", std::string(100, 'x'));
  EXPECT_EQ(load({"0x1000", "8", "./dump.bin"}), 0);
  EXPECT_EQ(read_file("dump.bin"), bytes_of({0xA0000000, 0xA0000001}));
  EXPECT_THAT(shown_lines(), IsEmpty());
}

TEST_F(Load, ComparesWithValuesThenTheCompareFileAndStopsAtTheFirstMismatch) {
  write_file("ref.bin", bytes_of({0xA0000002, 0xA0000003}));  // compared from the third word on
  struct Case {
    Words args;
    std::size_t lines_shown;
    int check_failed;
    std::string verbose_message;
  };
  const std::vector<Case> cases = {
      {{"0x1000", "12", "STDOUT", "0xA0000000", "0xA0000001"}, 3, 0, ""},      // third word not compared
      {{"0x1000", "8", "STDOUT", "0xA0000000", "0xA0000001", "5"}, 2, 0, ""},  // extra value ignored
      {{"0x1000", "12", "STDOUT", "1", "2"}, 1, 1, "Got A0000000 - expected 0x00000001\n"},
      {{"0x1000", "4", "7"}, 0, 1, "Got A0000000 - expected 0x00000007\n"},             // third word is a value
      {{"0x1000", "20", "STDOUT", "./ref.bin", "0xA0000000", "0xA0000001"}, 5, 0, ""},  // file runs out
      {{"0x1000", "16", "STDOUT", "./ref.bin", "0xA0000000"}, 2, 1, "0x00001004 0xA0000001 - expected 0xA0000002\n"},
  };
  for (int verbose : {0, 1}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::PrintToString(c.args) + " verbose " + std::to_string(verbose));
      session.out.set_verbose_level(verbose);
      check_failed = 0;
      shown_lines();
      CaptureStderr();
      EXPECT_EQ(load(c.args), 0);
      EXPECT_EQ(GetCapturedStderr(), verbose != 0 ? c.verbose_message : "");
      EXPECT_EQ(check_failed, c.check_failed);
      EXPECT_EQ(shown_lines().size(), c.lines_shown);
    }
  }
  // A match never clears the flag.
  check_failed = 1;
  EXPECT_EQ(load({"0x1000", "4", "STDOUT", "0xA0000000"}), 0);
  EXPECT_EQ(check_failed, 1);
}

// More than a few words are read in runs of block loads; what is shown, written
// and compared is the same, and no run reads past the range.
TEST_F(Load, LongerRangesReadInRunsWithTheSameListingAndCompares) {
  for (std::uint32_t i = 0; i < 17; ++i) arm.memory[0x2000 + 4 * i] = 0xB0000000u + i;
  std::vector<std::string> all;
  for (std::uint32_t i = 0; i < 16; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "0x%08X 0x%08X", 0x2000 + 4 * i, 0xB0000000u + i);
    all.push_back(line);
  }
  arm.clear_events();
  EXPECT_EQ(load({"0x2000", "64", "STDOUT"}), 0);
  EXPECT_EQ(shown_lines(), all);
  EXPECT_EQ(accesses(), (std::vector<std::string>{"run", "run"}));
  // 14 words, then the last 2: nothing of the word after the range.
  EXPECT_NE(std::find(arm.events.begin(), arm.events.end(), "exec 0xE8BE3FFF"), arm.events.end());
  EXPECT_NE(std::find(arm.events.begin(), arm.events.end(), "exec 0xE8BE0003"), arm.events.end());

  EXPECT_EQ(load({"0x2000", "61", "./dump.bin"}), 0);
  std::string bytes;
  for (std::uint32_t i = 0; i < 16; ++i) bytes += bytes_of({0xB0000000u + i});
  EXPECT_EQ(read_file("dump.bin"), bytes);

  // A mismatch stops the listing at the same word; a shorter compare file
  // leaves the later words uncompared; values before the file as ever.
  std::string ref;
  for (std::uint32_t i = 0; i < 10; ++i) ref += bytes_of({0xB0000000u + i});
  write_file("short.bin", ref);
  write_file("bad.bin", ref + bytes_of({0x12345678}));
  struct Case {
    Words args;
    std::size_t lines_shown;
    int check_failed;
    std::string verbose_message;
  };
  const std::vector<Case> cases = {
      {{"0x2000", "64", "STDOUT", "./bad.bin"}, 11, 1, "0x00002028 0xB000000A - expected 0x12345678\n"},
      {{"0x2000", "64", "STDOUT", "./short.bin"}, 16, 0, ""},
      {{"0x2000", "64", "STDOUT", "0xB0000000", "0xB0000001", "7"}, 3, 1, "Got B0000002 - expected 0x00000007\n"},
      {{"0x2000", "64", "./dump.bin", "./bad.bin"}, 0, 1, "0x00002028 0xB000000A - expected 0x12345678\n"},
  };
  session.out.set_verbose_level(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    check_failed = 0;
    CaptureStderr();
    EXPECT_EQ(load(c.args), 0);
    EXPECT_EQ(GetCapturedStderr(), c.verbose_message);
    EXPECT_EQ(check_failed, c.check_failed);
    EXPECT_EQ(shown_lines().size(), c.lines_shown);
  }
  EXPECT_EQ(read_file("dump.bin"), bytes.substr(0, 44));  // up to the mismatching word
}

TEST_F(Load, TheMismatchingWordIsTheLastOneWritten) {
  EXPECT_EQ(load({"0x1000", "16", "./dump.bin", "0xA0000000", "5"}), 0);
  EXPECT_EQ(check_failed, 1);
  EXPECT_EQ(read_file("dump.bin"), bytes_of({0xA0000000, 0xA0000001}));
}

TEST_F(Load, ARegisterSourceReadsTheCacheForEveryWord) {
  ASSERT_TRUE(session.core.registers.set("PC", 0x8000).is_ok());
  ASSERT_TRUE(session.core.registers.set("R3", 0x33).is_ok());
  arm.clear_events();
  EXPECT_EQ(load({"pc", "1", "STDOUT"}), 0);
  EXPECT_EQ(load({"R3", "8", "STDOUT", "0x33"}), 0);
  EXPECT_THAT(shown_lines(), ElementsAre("pc 0x00008000", "R3 0x00000033", "R3 0x00000033"));
  EXPECT_THAT(arm.events, IsEmpty());  // the core is not asked
  EXPECT_EQ(check_failed, 0);

  // A compare-file mismatch shows the address running on from 0.
  write_file("ref.bin", bytes_of({0x33, 0x34}));
  session.out.set_verbose_level(1);
  CaptureStderr();
  EXPECT_EQ(load({"r3", "8", "STDOUT", "./ref.bin"}), 0);
  EXPECT_EQ(GetCapturedStderr(), "0x00000004 0x00000033 - expected 0x00000034\n");
  EXPECT_EQ(check_failed, 1);
}

TEST_F(Load, UnknownRegistersFailBeforeAnyFileIsTouchedOrWordRead) {
  struct Case {
    Words args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"xyz", "8", "./out.bin"}, ""},  // no such register to read from
      {{"0x1000", "bogus", "./out.bin"}, "Unknown register bogus\n"},
      {{"0x1000", "8", "./out.bin", "1", "R99"}, "Unknown register R99\n"},
      {{"0x1000", "8", "./out.bin", "./ref.bin", "nope"}, "Unknown register nope\n"},
  };
  write_file("ref.bin", bytes_of({1, 2}));
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    CaptureStderr();
    EXPECT_EQ(load(c.args), -1);
    EXPECT_EQ(GetCapturedStderr(), c.message);
    EXPECT_FALSE(std::filesystem::exists("out.bin"));
    EXPECT_TRUE(port->accesses.empty());
  }
  EXPECT_EQ(check_failed, 0);
}

TEST_F(Load, FileAndSyntaxErrors) {
  struct Case {
    Words args;
    std::string message;
  };
  const std::vector<Case> cases = {
      // A count is never cut to 32 bits: 0xFFFFFFFF bytes are read as such, or refused whole.
      {{"0x1000", "0xFFFFFFFF", "STDOUT"}, "Range 0x00001000-0x100000FFF runs past address 0xFFFFFFFF\n"},
      {{"0x1000", "4", "no/such/dir.bin"}, "Failed to open no/such/dir.bin\n"},
      {{"0x1000", "4", "./out.bin", "./missing.bin"}, "Can't find ./missing.bin\n"},
      {{"0x1000", "4", "STDOUT", "./" + std::string(300, 'r')}, "Can't find ./" + std::string(300, 'r') + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    CaptureStderr();
    EXPECT_EQ(load(c.args), -1);
    EXPECT_EQ(GetCapturedStderr(), c.message);
    EXPECT_TRUE(port->accesses.empty());
  }
  // The output file takes its name only when the command succeeds: nothing
  // is left of it, nor of its temporary file.
  EXPECT_FALSE(std::filesystem::exists("out.bin"));
  EXPECT_FALSE(std::filesystem::exists("out.bin.part"));
  // A directory is found but cannot be read as a compare file.
  std::filesystem::create_directory("refdir");
  CaptureStderr();
  EXPECT_EQ(load({"0x1000", "4", "STDOUT", "./refdir"}), -1);
  EXPECT_EQ(GetCapturedStderr(), "Failed to open refdir\n");
}

TEST_F(Load, AFailedReadLeavesAnEarlierDumpAsItWas) {
  write_file("dump.bin", "earlier dump");
  arm.returns_after_access = false;
  CaptureStderr();
  EXPECT_EQ(load({"0x1000", "8", "./dump.bin"}), -1);
  EXPECT_EQ(GetCapturedStderr(),
            "ERROR: Memory read at 0x00001000 was not completed: the core did not come back to debug state\n");
  EXPECT_EQ(read_file("dump.bin"), "earlier dump");
  EXPECT_FALSE(std::filesystem::exists("dump.bin.part"));
  EXPECT_EQ(accesses(), std::vector<std::string>{"load"});  // the second word is not tried

  // A mismatch is no failure: the words up to it replace the earlier dump.
  arm.returns_after_access = true;
  EXPECT_EQ(load({"0x1000", "8", "./dump.bin", "0xA0000000", "7"}), 0);
  EXPECT_EQ(read_file("dump.bin"), bytes_of({0xA0000000, 0xA0000001}));
  EXPECT_EQ(check_failed, 1);
}

}  // namespace quillox
