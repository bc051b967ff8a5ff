#include "base/stop_signals.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

namespace quillox {

namespace {

int handled_by_test = 0;
extern "C" void count_for_test(int) { ++handled_by_test; }

}  // namespace

// SIGINT and SIGTERM inside a scope are noted, not fatal; the second of a kind
// would end the process (not tried here); outside, what was there before is back.
TEST(StopSignalScope, NotesTheFirstSignalAndPutsTheOldHandlerBack) {
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    handled_by_test = 0;
    const auto previous = std::signal(signal, count_for_test);
    {
      const StopSignalScope scope;
      EXPECT_FALSE(scope.requested());
      EXPECT_STREQ(scope.signal_name(), "");
      {
        const StopSignalScope nested;  // a command run inside another
        std::raise(signal);
        EXPECT_TRUE(nested.requested());
      }
      EXPECT_TRUE(scope.requested());
      EXPECT_STREQ(scope.signal_name(), signal == SIGINT ? "SIGINT" : "SIGTERM");
      EXPECT_EQ(handled_by_test, 0);
    }
    std::raise(signal);
    EXPECT_EQ(handled_by_test, 1);
    // A new scope starts with no request.
    EXPECT_FALSE(StopSignalScope().requested());
    std::signal(signal, previous);
  }
}

TEST(StopSignalScope, AnIgnoredSignalStaysIgnored) {
  const auto previous = std::signal(SIGINT, SIG_IGN);
  {
    const StopSignalScope scope;
    std::raise(SIGINT);
    EXPECT_FALSE(scope.requested());
  }
  EXPECT_EQ(std::signal(SIGINT, previous), SIG_IGN);
}

}  // namespace quillox
