#include "commands/outcome.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillox {

// The one place a command's failure becomes its number and its message: the
// number is what a batch file and the program's exit status see, so each class
// keeps the number the commands have always given.
TEST(CommandOutcome, EachClassGivesItsNumberAndShowsItsMessageOnce) {
  struct Case {
    Status status;
    int number;
    int check_failed;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {Status::ok(), 0, 0, ""},
      {usage_error("Usage: words"), 1, 0, "Usage: words\n"},
      {check_failed_error("verify failed"), 0, 1, "verify failed\n"},
      {adapter_error(""), -1, 0, ""},  // the link's backend has said it; a command gives -1, not 3
      {command_error("ERROR: it did not"), -1, 0, "ERROR: it did not\n"},
      {given_status_error(7), 7, 0, ""},
      {given_status_error(3), 3, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    Session session{nullptr};
    CommandContext context{session};
    testing::internal::CaptureStderr();
    EXPECT_EQ(report(context, c.status), c.number);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.shown);
    EXPECT_EQ(context.check_failed, c.check_failed);
  }
}

TEST(CommandOutcome, AGivenStatusIsTheExitStatusItself) {
  EXPECT_EQ(exit_status_of(given_status_error(42)), 42);
  EXPECT_EQ(exit_status_of(adapter_error("")), 3);
  EXPECT_EQ(exit_status_of(command_error("")), 255);
}

}  // namespace quillox
