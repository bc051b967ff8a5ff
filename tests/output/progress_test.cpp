// The progress line: its text, and that it is drawn, redrawn and removed on a
// terminal (a pseudo-terminal here) and never written anywhere else.

#include "output/progress.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "output/output.h"

namespace quillox {

TEST(ProgressText, BytesRateAndTimeLeft) {
  struct Case {
    std::uint64_t done;
    std::uint64_t total;
    double seconds;
    const char* text;
  };
  for (const Case& c : {
           Case{0, 261888, 0.0, "Reading flash: 0/261888 bytes, -- KiB/s, -- left"},
           Case{1024, 4096, 0.01, "Reading flash: 1024/4096 bytes, -- KiB/s, -- left"},  // too early for a rate
           Case{65536, 262144, 2.0, "Reading flash: 65536/262144 bytes, 32.0 KiB/s, 0:06 left"},
           Case{1024, 1024 * 1024, 1.0, "Reading flash: 1024/1048576 bytes, 1.0 KiB/s, 17:03 left"},
           Case{100, 1000000, 1.0, "Reading flash: 100/1000000 bytes, 0.1 KiB/s, 2:46:39 left"},
           Case{4096, 4096, 3.0, "Reading flash: 4096/4096 bytes, 1.3 KiB/s, 0:00 left"},
       }) {
    EXPECT_EQ(progress_text("Reading flash", c.done, c.total, c.seconds), c.text);
  }
}

namespace {

// A pseudo-terminal: the tool writes to the terminal side, the test reads
// what a terminal would show from the other.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    controller_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (controller_ < 0 || grantpt(controller_) != 0 || unlockpt(controller_) != 0) return;
    const int terminal = open(ptsname(controller_), O_RDWR | O_NOCTTY);
    if (terminal >= 0) stream_ = fdopen(terminal, "w");
  }
  ~PseudoTerminal() {
    if (stream_ != nullptr) std::fclose(stream_);
    if (controller_ >= 0) close(controller_);
  }
  std::FILE* stream() const { return stream_; }

  // All that arrived so far.
  std::string shown() {
    std::string text;
    pollfd ready{controller_, POLLIN, 0};
    char buffer[4096];
    while (poll(&ready, 1, 100) == 1) {
      const ssize_t count = read(controller_, buffer, sizeof buffer);
      if (count <= 0) break;
      text.append(buffer, static_cast<std::size_t>(count));
    }
    return text;
  }

 private:
  int controller_ = -1;
  std::FILE* stream_ = nullptr;
};

}  // namespace

TEST(Progress, DrawnOnATerminalAndRemovedAtTheEnd) {
  PseudoTerminal terminal;
  ASSERT_NE(terminal.stream(), nullptr);
  Output out(nullptr, terminal.stream());
  {
    Progress progress(out, "Programming flash", 4096);
    ASSERT_TRUE(progress.active());
    progress.update(0);     // the first update draws
    progress.update(2048);  // too soon to redraw
    EXPECT_EQ(terminal.shown(), "\rProgramming flash: 0/4096 bytes, -- KiB/s, -- left");
  }
  // Spaces over the whole line, the cursor back at its start.
  EXPECT_EQ(terminal.shown(), "\r" + std::string(50, ' ') + "\r");
}

TEST(Progress, AMessageTakesTheLineAway) {
  PseudoTerminal terminal;
  ASSERT_NE(terminal.stream(), nullptr);
  Output out(nullptr, terminal.stream());
  Progress progress(out, "LOAD", 100);
  progress.update(10);
  terminal.shown();
  out.message("Got %d\n", 1);
  // The terminal turns the newline into CR LF.
  EXPECT_EQ(terminal.shown(), "\r" + std::string(37, ' ') + "\rGot 1\r\n");
}

TEST(Progress, TraceOnTheSameTerminalStepsAroundTheLine) {
  PseudoTerminal terminal;
  ASSERT_NE(terminal.stream(), nullptr);
  Output out(terminal.stream(), terminal.stream());
  const std::string wipe = "\r" + std::string(37, ' ') + "\r";
  {
    Progress progress(out, "LOAD", 100);
    progress.update(10);
    EXPECT_EQ(terminal.shown(), "\rLOAD: 10/100 bytes, -- KiB/s, -- left");
    // Whole lines only go out while the line is shown; it steps aside for them.
    out.stdout_write("0x00000000 0x12345678\n0x0000");
    out.flush();
    EXPECT_EQ(terminal.shown(), wipe + "0x00000000 0x12345678\r\nLOAD: 10/100 bytes, -- KiB/s, -- left");
  }
  out.flush();
  EXPECT_EQ(terminal.shown(), wipe + "0x0000");
}

TEST(Progress, NothingWithoutATerminalOrForSmallWork) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  {
    Output out(nullptr, file);
    Progress progress(out, "Reading flash", 261888);
    EXPECT_FALSE(progress.active());
    progress.update(0);
    progress.update(261888);
  }
  EXPECT_EQ(std::ftell(file), 0);
  std::fclose(file);

  PseudoTerminal terminal;
  ASSERT_NE(terminal.stream(), nullptr);
  Output out(nullptr, terminal.stream());
  {
    Progress small(out, "LOAD", kProgressMinBytes - 4, kProgressMinBytes);
    EXPECT_FALSE(small.active());
    small.update(0);
    Progress empty(out, "FLASH", 0);
    EXPECT_FALSE(empty.active());
  }
  EXPECT_EQ(terminal.shown(), "");
}

}  // namespace quillox
