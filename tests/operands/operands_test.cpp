#include <gtest/gtest.h>

#include "arm/registers.h"
#include "operands/operands.h"
#include "operands/tokens.h"

namespace quillox {

TEST(Tokenize, SplitsAtBlanksAndTabsOnly) {
  TokenList words{"stale"};
  EXPECT_EQ(tokenize_line(" \t  \t", words), 0);
  EXPECT_TRUE(words.empty());

  EXPECT_EQ(tokenize_line(" a\tb  c ", words), 3);
  EXPECT_EQ(words, (TokenList{"a", "b", "c"}));

  EXPECT_EQ(tokenize_line("say \"hi;there\"\r", words), 2);
  EXPECT_EQ(words, (TokenList{"say", "\"hi;there\"\r"}));
}

TEST(ParseNumber, FollowsTheUnsignedConversionRules) {
  struct Case {
    const char* word;
    std::uint32_t value;
  };
  for (const Case& c : {
           Case{"0x1F", 31},
           Case{"0X1f", 31},
           Case{"31", 31},
           Case{"010", 10},
           Case{"12abc", 12},
           Case{"0x", 0},
           Case{"0x100000000", 0xFFFFFFFF},
           Case{"99999999999", 0xFFFFFFFF},
           Case{"4294967295", 0xFFFFFFFF},
           Case{"-1", 0xFFFFFFFF},
           Case{"-5", 0xFFFFFFFB},
           Case{"+7", 7},
           Case{"-99999999999", 1},
           Case{"0x-1", 0xFFFFFFFF},
           Case{"0x 10", 16},
           Case{"abc", 0},
           Case{"", 0},
           Case{"0xG", 0},
           Case{"0x0x10", 0x10},
           Case{" 42", 42},
       }) {
    EXPECT_EQ(parse_number(c.word), c.value) << c.word;
  }
}

class ParseValue : public ::testing::Test {
 protected:
  void SetUp() override {
    registers.regs[3] = 0x33;
    registers.regs[15] = 0x4000;
  }

  RegisterCache registers;
  Output out{nullptr};
};

TEST_F(ParseValue, NumbersAndCachedRegisters) {
  struct Case {
    const char* word;
    std::uint32_t value;
  };
  for (const Case& c : {Case{"0x20", 32}, Case{"7", 7}, Case{"pc", 0x4000}, Case{"Pc", 0x4000}, Case{"PC", 0x4000},
                        Case{"R15", 0x4000}, Case{"r3", 0x33}}) {
    std::uint32_t value = 0xDEAD;
    EXPECT_EQ(parse_value(c.word, registers, value), 0) << c.word;
    EXPECT_EQ(value, c.value) << c.word;
  }
}

TEST_F(ParseValue, AWordThatNamesNoRegisterFails) {
  for (const char* word : {"-1", "+1", "data.hex", "R16", "xyz"}) {
    std::uint32_t value = 0xDEAD;
    EXPECT_EQ(parse_value(word, registers, value), -1) << word;
    EXPECT_EQ(value, 0xDEADu) << word;
  }
  std::uint32_t value = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(convert_operand(out, registers, "bogus", value), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unknown register bogus\n");
}

TEST(NamesAFile, AnySlashMakesAFileName) {
  EXPECT_TRUE(names_a_file("./data.hex"));
  EXPECT_TRUE(names_a_file("dir/x"));
  EXPECT_FALSE(names_a_file("data.hex"));
}

}  // namespace quillox
