#include "interpreter/batch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/test_platform.h"

namespace quillox {

namespace fs = std::filesystem;

class Batch : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    directory_ = fs::temp_directory_path() / ("quillox-batch-" + std::to_string(test_platform::process_id()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(directory_);
    fs::current_path(directory_);
  }
  void TearDown() override {
    fs::current_path(previous_);
    fs::remove_all(directory_);
  }

  void write(const std::string& name, const std::string& text) { std::ofstream(name, std::ios::binary) << text; }

  // Runs BATCH with the given words; returns its result and the standard error text.
  std::pair<int, std::string> batch(TokenList words, const DefineList& defines = {}) {
    words.insert(words.begin(), "BATCH");
    testing::internal::CaptureStderr();
    interpreter.defines = defines;
    int result = run_command(interpreter, words, nullptr);
    return {result, testing::internal::GetCapturedStderr()};
  }

  int check_failed() const { return context.check_failed; }

  Session session{nullptr};
  CommandContext context{session};
  InterpreterContext interpreter{context, {}};

 private:
  fs::path previous_;
  fs::path directory_;
};

TEST_F(Batch, CommentsLabelsAndBlankLines) {
  write("a.txt",
        "NOTE a;b;c\n"
        "   ; only a comment\n"
        "\t \n"
        "start: NOTE labelled\n"
        "end:\n"
        "NOTE last ; with comment\n");
  EXPECT_EQ(batch({"a.txt"}), std::make_pair(0, std::string("a;b \nlabelled \nlast \n")));
}

TEST_F(Batch, CrLfLinesReadTheSame) {
  write("crlf.txt", "NOTE one\r\nJUMP two\r\nNOTE skipped\r\ntwo:\r\nNOTE two\r\n");
  EXPECT_EQ(batch({"crlf.txt"}), std::make_pair(0, std::string("one \ntwo \n")));
}

TEST_F(Batch, MissingLastNewlineStopsBeforeThatLine) {
  write("noeol.txt", "NOTE first\nNOTE never");
  EXPECT_EQ(batch({"noeol.txt"}), std::make_pair(-1, std::string("first \n\nLine too long or EOL missing\n")));
}

TEST_F(Batch, LineLengthLimit) {
  const std::string longest = "NOTE " + std::string(4094 - 5, 'x');
  write("fits.txt", longest + "\n");
  auto [fits, fits_text] = batch({"fits.txt"});
  EXPECT_EQ(fits, 0);
  EXPECT_EQ(fits_text.size(), 4094 - 5 + 2u);
  write("long.txt", "NOTE before\n" + longest + "x\n");
  EXPECT_EQ(batch({"long.txt"}), std::make_pair(-1, std::string("before \n\nLine too long or EOL missing\n")));
}

TEST_F(Batch, StartLabelAndJumps) {
  write("j.txt",
        "NOTE top\n"
        "here: NOTE here\n"
        "JUMP\n"
        "NOTE skipped\n"
        "; a comment does not take the skip\n"
        "NOTE after-skip\n"
        "here: NOTE here-again-in-sequence\n"
        "JUMP out\n"
        "NOTE not-run\n"
        "out:\n");
  EXPECT_EQ(batch({"j.txt", "here"}), std::make_pair(0, std::string("here \nafter-skip \nhere-again-in-sequence \n")));
  EXPECT_EQ(check_failed(), 0);
  // A start label that is not there fails BATCH itself (labels match case by case).
  EXPECT_EQ(batch({"j.txt", "HERE"}), std::make_pair(-1, std::string("Label HERE not found\n")));
  EXPECT_EQ(batch({"j.txt", "nowhere"}), std::make_pair(-1, std::string("Label nowhere not found\n")));
}

TEST_F(Batch, AJumpToALabelThatIsNotThereIsAFailedCommand) {
  // A misspelt ONERR label must not let a failed check end as success.
  write("onerr.txt", "BOGUS\n");
  write("typo.txt",
        "BATCH onerr.txt\n"
        "ONERR faild\n"
        "NOTE verified OK\n"
        "failed: NOTE failed\n");
  write("jump.txt", "start: NOTE a\nJUMP nowhere\nNOTE b\n");
  struct Case {
    const char* file;
    const char* start;
    std::pair<int, std::string> outcome;
  };
  for (const Case& c : {
           Case{"typo.txt",
                nullptr,
                {0,
                 "Unknown command BOGUS\nonerr.txt(1): BOGUS failed; the rest of the batch file was not run\n"
                 "Label faild not found\n"}},
           Case{"jump.txt", nullptr, {0, "a \nLabel nowhere not found\n"}},
           // Found start label, then a missing jump label: a failed command, not a failed BATCH.
           Case{"jump.txt", "start", {0, "a \nLabel nowhere not found\n"}},
       }) {
    context.check_failed = 0;
    TokenList words{c.file};
    if (c.start != nullptr) words.emplace_back(c.start);
    EXPECT_EQ(batch(words), c.outcome) << c.file;
    EXPECT_EQ(check_failed(), 1) << c.file;
  }
}

TEST_F(Batch, LoopUntilQuit) {
  write("loop.txt",
        "NOTE once\n"
        "again: NOTE loop\n"
        "QUIT\n"
        "JUMP again\n");
  EXPECT_EQ(batch({"loop.txt"}), std::make_pair(0, std::string("once \nloop \n")));
  EXPECT_EQ(check_failed(), 0);
}

TEST_F(Batch, FailingCommandStopsTheFileAndSetsTheFlag) {
  write("fail.txt", "NOTE 1\nNOTE 2\nBOGUS\nNOTE 4\n");
  // Where it stopped is said too, also without -v.
  EXPECT_EQ(batch({"fail.txt"}),
            std::make_pair(0, std::string("1 \n2 \nUnknown command BOGUS\n"
                                          "fail.txt(3): BOGUS failed; the rest of the batch file was not run\n")));
  EXPECT_EQ(check_failed(), 1);
}

TEST_F(Batch, NestedQuitEndsOnlyTheInnerFileAndOnErrorBranches) {
  write("inner.txt", "NOTE inner\nQUIT 2\nNOTE inner-never\n");
  write("outer.txt",
        "BATCH inner.txt\n"
        "NOTE outer-goes-on\n"
        "ONERR handled\n"
        "NOTE not-run\n"
        "handled: NOTE handled\n"
        "ONERR\n"
        "NOTE runs-because-flag-was-cleared\n");
  EXPECT_EQ(batch({"outer.txt"}),
            std::make_pair(0, std::string("inner \nouter-goes-on \nhandled \nruns-because-flag-was-cleared \n")));
  EXPECT_EQ(check_failed(), 0);
}

TEST_F(Batch, OnErrorWithoutLabelSkipsOneLine) {
  write("inner.txt", "QUIT 1\n");
  write("outer.txt", "BATCH inner.txt\nONERR\n\nNOTE skipped\nNOTE runs\n");
  EXPECT_EQ(batch({"outer.txt"}), std::make_pair(0, std::string("runs \n")));
  EXPECT_EQ(check_failed(), 0);
}

TEST_F(Batch, InnerFileThatCannotStartStopsTheOuterFile) {
  write("outer.txt", "BATCH missing.txt\nNOTE not-run\n");
  EXPECT_EQ(batch({"outer.txt"}),
            std::make_pair(0, std::string("Can't find missing.txt\n"
                                          "outer.txt(1): BATCH failed; the rest of the batch file was not run\n")));
  EXPECT_EQ(check_failed(), 1);
}

TEST_F(Batch, MacrosAndAnEmptyCommandWord) {
  write("inner.txt", "NOTE inner $WHO\n");
  write("m.txt", "NOTE $WHO\n$EMPTY inner.txt\n");
  EXPECT_EQ(batch({"m.txt"}, {"WHO=me", "EMPTY="}), std::make_pair(0, std::string("me \ninner me \n")));
}

TEST_F(Batch, StartErrors) {
  EXPECT_EQ(batch({}), std::make_pair(-1, std::string("Syntax error\n")));
  EXPECT_EQ(batch({"a", "b", "c"}), std::make_pair(-1, std::string("Syntax error\n")));
  EXPECT_EQ(batch({"missing.txt"}), std::make_pair(-1, std::string("Can't find missing.txt\n")));
  const std::string too_long(300, 'n');
  EXPECT_EQ(batch({too_long}), std::make_pair(-1, "Can't find " + too_long + "\n"));
  fs::create_directory("a_directory");
  EXPECT_EQ(batch({"a_directory"}), std::make_pair(-1, std::string("Failed to open a_directory\n")));
}

TEST_F(Batch, VerboseEchoesLinesRunButNotThoseSearched) {
  write("v.txt", "NOTE skipped-by-search\nhere:\nNOTE x\n");
  session.out.set_verbose_level(1);
  EXPECT_EQ(batch({"v.txt", "here"}), std::make_pair(0, std::string("v.txt(3): NOTE x\nx \n")));
}

}  // namespace quillox
