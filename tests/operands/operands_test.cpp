#include <gtest/gtest.h>

#include <string>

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

TEST_F(ParseValue, NumbersAreReadWholeAndWithin32Bits) {
  struct Case {
    const char* word;
    std::uint32_t value;  // when message is empty
    const char* message;
  };
  for (const Case& c : {
           Case{"0xFFFFFFFF", 0xFFFFFFFF, ""},
           Case{"4294967295", 0xFFFFFFFF, ""},
           Case{"0X1f", 31, ""},
           Case{"010", 10, ""},
           Case{"12abc", 0, "Bad number 12abc: 'a' is not a decimal digit"},
           Case{"0x4000000G", 0, "Bad number 0x4000000G: 'G' is not a hexadecimal digit"},
           Case{"0x", 0, "Bad number 0x: no digits"},
           Case{"0x0x10", 0, "Bad number 0x0x10: 'x' is not a hexadecimal digit"},
           Case{"1.5", 0, "Bad number 1.5: '.' is not a decimal digit"},
           Case{"0x1FFFFFFFF", 0, "Number 0x1FFFFFFFF does not fit in 32 bits"},
           Case{"4294967296", 0, "Number 4294967296 does not fit in 32 bits"},
           Case{"0x00000000100000000", 0, "Number 0x00000000100000000 does not fit in 32 bits"},
       }) {
    Expected<std::uint32_t> read = read_operand(c.word, registers);
    if (std::string(c.message).empty()) {
      ASSERT_TRUE(read) << c.word;
      EXPECT_EQ(*read, c.value) << c.word;
      continue;
    }
    ASSERT_FALSE(read) << c.word;
    EXPECT_EQ(read.error().message, c.message);
    // The command-side form says it and leaves the value alone.
    std::uint32_t value = 0xDEAD;
    testing::internal::CaptureStderr();
    EXPECT_EQ(convert_operand(out, registers, c.word, value), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(c.message) + "\n");
    EXPECT_EQ(value, 0xDEADu);
  }
}

TEST_F(ParseValue, AFileNameWithoutSlashIsToldHowToWriteIt) {
  Expected<std::uint32_t> read = read_operand("mem.bin", registers);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "Unknown register mem.bin (a file in the current directory is written ./mem.bin)");
}

TEST(LastAddressOf, RangesThatWrapAreRefusedWithTheirAddresses) {
  EXPECT_EQ(*last_address_of(0x40000000, 16), 0x4000000Fu);
  EXPECT_EQ(*last_address_of(0xFFFFFFFC, 4), 0xFFFFFFFFu);
  EXPECT_EQ(*last_address_of(0, std::uint64_t{1} << 32), 0xFFFFFFFFu);
  struct Case {
    std::uint32_t first;
    std::uint64_t count;
    const char* message;
  };
  for (const Case& c : {
           Case{0xFFFFFFFC, 16, "Range 0xFFFFFFFC-0x10000000B runs past address 0xFFFFFFFF"},
           Case{0x40000000, std::uint64_t{0x40000000} * 4, "Range 0x40000000-0x13FFFFFFF runs past address 0xFFFFFFFF"},
           Case{1, std::uint64_t{1} << 32, "Range 0x00000001-0x100000000 runs past address 0xFFFFFFFF"},
       }) {
    Expected<std::uint32_t> last = last_address_of(c.first, c.count);
    ASSERT_FALSE(last) << c.message;
    EXPECT_EQ(last.error().message, c.message);
  }
}

TEST(NamesAFile, AnySlashMakesAFileName) {
  EXPECT_TRUE(names_a_file("./data.hex"));
  EXPECT_TRUE(names_a_file("dir/x"));
  EXPECT_FALSE(names_a_file("data.hex"));
}

}  // namespace quillox
