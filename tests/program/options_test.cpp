#include "program/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillox {

namespace {

struct Scan {
  std::string letters;  // letters returned, in order ('?' included)
  std::vector<std::string> arguments;
  int command_index;  // where the command starts
  std::string messages;
};

Scan scan(std::vector<const char*> words) {
  words.insert(words.begin(), "quillox");
  OptionScanner scanner;
  Scan result;
  testing::internal::CaptureStderr();
  for (int option; (option = next_option(scanner, static_cast<int>(words.size()), words.data(), "a:D:v?")) != -1;) {
    result.letters += static_cast<char>(option);
    if (scanner.argument != nullptr) result.arguments.emplace_back(scanner.argument);
    if (option == '?') break;  // the program stops at the first error
  }
  result.messages = testing::internal::GetCapturedStderr();
  result.command_index = scanner.index;
  return result;
}

}  // namespace

TEST(Options, ArgumentsFlagsAndTheCommandWord) {
  Scan s = scan({"-aLPT2", "-vv", "-D", "A=1", "HALT", "-v"});
  EXPECT_EQ(s.letters, "avvD");
  EXPECT_EQ(s.arguments, (std::vector<std::string>{"LPT2", "A=1"}));
  EXPECT_EQ(s.command_index, 5);  // HALT; the -v after it belongs to HALT
  EXPECT_EQ(s.messages, "");

  Scan spaced = scan({"-a", "LPT2", "HALT"});
  EXPECT_EQ(spaced.letters, "a");
  EXPECT_EQ(spaced.arguments, (std::vector<std::string>{"LPT2"}));
  EXPECT_EQ(spaced.command_index, 3);
}

TEST(Options, AnArgumentMayLookLikeAnOption) {
  Scan s = scan({"-a", "-v", "HALT"});
  EXPECT_EQ(s.letters, "a");
  EXPECT_EQ(s.arguments, (std::vector<std::string>{"-v"}));
  // "-a HALT" takes HALT as the adapter and leaves no command word.
  EXPECT_EQ(scan({"-a", "HALT"}).command_index, 3);
}

TEST(Options, EndOfOptions) {
  EXPECT_EQ(scan({"--", "-v"}).command_index, 2);   // "--" is consumed
  EXPECT_EQ(scan({"-", "HALT"}).command_index, 1);  // "-" alone is the command word
  EXPECT_EQ(scan({}).command_index, 1);
}

TEST(Options, Errors) {
  Scan illegal = scan({"-x", "HALT"});
  EXPECT_EQ(illegal.letters, "?");
  EXPECT_EQ(illegal.messages, "Illegal option -x\n");

  Scan colon = scan({"-:"});
  EXPECT_EQ(colon.messages, "Illegal option -:\n");

  Scan missing = scan({"-a"});
  EXPECT_EQ(missing.letters, "?");
  EXPECT_EQ(missing.messages, "Missing argument with option -a\n");

  Scan question = scan({"-?"});
  EXPECT_EQ(question.letters, "?");
  EXPECT_EQ(question.messages, "");
}

}  // namespace quillox
