#include "interpreter/dispatcher.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/test_platform.h"

namespace quillox {

class Dispatcher : public ::testing::Test {
 protected:
  void TearDown() override { test_platform::set_environment("QX_TEST_MACRO", nullptr); }

  // Runs a command and returns its result with what it wrote on stderr.
  std::pair<int, std::string> run(TokenList words, PendingLabel* slot = nullptr, const DefineList& defines = {}) {
    testing::internal::CaptureStderr();
    interpreter.defines = defines;
    int result = run_command(interpreter, words, slot);
    return {result, testing::internal::GetCapturedStderr()};
  }

  Session session{nullptr};
  CommandContext context{session};
  InterpreterContext interpreter{context, {}};
};

TEST_F(Dispatcher, AbbreviationsAndCase) {
  EXPECT_EQ(run({"note", "a", "b"}), std::make_pair(0, std::string("a b \n")));
  EXPECT_EQ(run({"N"}), std::make_pair(0, std::string("\n")));
  EXPECT_EQ(run({"NoT", "x"}), std::make_pair(0, std::string("x \n")));
  EXPECT_EQ(run({"NOTES"}), std::make_pair(-1, std::string("Unknown command NOTES\n")));
  EXPECT_EQ(run({"mode", "anything", "at=all"}), std::make_pair(0, std::string()));
  EXPECT_EQ(run({"-v"}), std::make_pair(-1, std::string("Unknown command -V\n")));
  EXPECT_EQ(run({}).first, -1);
}

TEST_F(Dispatcher, TheTableHoldsEachCommandToItsArgumentCount) {
  // Refused before the handler runs: nothing reaches the (absent) adapter.
  for (const TokenList& words : std::vector<TokenList>{
           {"LOAD"}, {"SAVE"}, {"FLASH"}, {"UPDATE"}, {"BATCH"}, {"BATCH", "a", "b", "c"}, {"l"}, {"bat"}}) {
    EXPECT_EQ(run(words), std::make_pair(-1, std::string("Syntax error\n"))) << words[0];
  }
  // A count within the range reaches the handler.
  EXPECT_EQ(run({"BATCH", "qx-no-such-file"}), std::make_pair(-1, std::string("Can't find qx-no-such-file\n")));
  EXPECT_EQ(run({"UPDATE", "qx-no-such-file"}), std::make_pair(-1, std::string("Failed to read qx-no-such-file\n")));
}

TEST_F(Dispatcher, ArgumentWordsKeepTheirCase) {
  TokenList words{"note", "MiXed"};
  testing::internal::CaptureStderr();
  run_command(interpreter, words, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "MiXed \n");
  EXPECT_EQ(words[0], "NOTE");
}

TEST_F(Dispatcher, BatchControlCommandsExistOnlyInABatch) {
  for (const char* word : {"QUIT", "Q", "JUMP", "J", "ONERR", "O"}) {
    EXPECT_EQ(run({word}).first, -1) << word;
  }
  PendingLabel slot;
  EXPECT_EQ(run({"j", "there", "ignored"}, &slot).first, 0);
  EXPECT_EQ(slot, "there");
  slot.reset();
  EXPECT_EQ(run({"JUMP"}, &slot).first, 0);
  EXPECT_EQ(slot, "");
  slot.reset();
  EXPECT_EQ(run({"QUIT", "5"}, &slot).first, 5);
  EXPECT_EQ(slot, QUIT_LABEL);
  slot.reset();
  EXPECT_EQ(run({"q", "R1"}, &slot).first, 0);  // no register operands for QUIT
}

TEST_F(Dispatcher, OnErrorActsOnlyOnAFailedCheck) {
  PendingLabel slot;
  EXPECT_EQ(run({"ONERR", "fail"}, &slot).first, 0);
  EXPECT_FALSE(slot.has_value());
}

TEST_F(Dispatcher, MacrosComeFromDefinesThenTheEnvironment) {
  test_platform::set_environment("QX_TEST_MACRO", "from-env");
  PendingLabel slot;
  EXPECT_EQ(run({"NOTE", "$QX_TEST_MACRO"}, &slot), std::make_pair(0, std::string("from-env \n")));
  EXPECT_EQ(run({"NOTE", "$QX_TEST_MACRO"}, &slot, {"QX_TEST_MACRO=from-define"}),
            std::make_pair(0, std::string("from-define \n")));
  // Outside a batch nothing is expanded.
  EXPECT_EQ(run({"NOTE", "$QX_TEST_MACRO"}), std::make_pair(0, std::string("$QX_TEST_MACRO \n")));
}

TEST_F(Dispatcher, MacroLookUpRules) {
  PendingLabel slot;
  EXPECT_EQ(run({"NOTE", "$A"}, &slot, {"AB=1"}), std::make_pair(-1, std::string("Unknown macro $A\n")));
  EXPECT_EQ(run({"NOTE", "$A"}, &slot, {"A=1=2"}), std::make_pair(0, std::string("1=2 \n")));
  EXPECT_EQ(run({"NOTE", "$A"}, &slot, {"A", "A=ok"}), std::make_pair(0, std::string("ok \n")));
  EXPECT_EQ(run({"NOTE", "$A"}, &slot, {"A=$B", "B=two passes"}), std::make_pair(0, std::string("two passes \n")));
  EXPECT_EQ(run({"NOTE", "$A"}, &slot, {"A=$A"}),
            std::make_pair(-1, std::string("Macro $A does not settle after 33 passes\n")));
  EXPECT_EQ(run({"NOTE", "x$A"}, &slot), std::make_pair(0, std::string("x$A \n")));
  // An empty command word selects BATCH, the first entry.
  EXPECT_EQ(run({"$E"}, &slot, {"E="}), std::make_pair(-1, std::string("Syntax error\n")));
}

TEST_F(Dispatcher, MacroChainsResolveUpToThirtyTwoReplacements) {
  auto chain = [](int replacements) {
    DefineList defines;
    for (int i = 0; i < replacements - 1; ++i)
      defines.push_back("M" + std::to_string(i) + "=$M" + std::to_string(i + 1));
    defines.push_back("M" + std::to_string(replacements - 1) + "=end");
    return defines;
  };
  PendingLabel slot;
  EXPECT_EQ(run({"NOTE", "$M0"}, &slot, chain(32)), std::make_pair(0, std::string("end \n")));
  EXPECT_EQ(run({"NOTE", "$M0"}, &slot, chain(33)),
            std::make_pair(-1, std::string("Macro $M0 does not settle after 33 passes\n")));
}

}  // namespace quillox
