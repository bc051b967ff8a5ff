#include "output/output.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/scratch_dir.h"

namespace quillox {

namespace {

std::string contents_of(std::FILE* file) {
  std::string text;
  std::rewind(file);
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) text += static_cast<char>(c);
  return text;
}

}  // namespace

// A standard output that refuses writes (a reader gone, a full disk) is dropped
// with one message; the trace goes on into the log, whole.
TEST(Output, AStandardOutputThatRefusesWritesIsDroppedWithOneMessage) {
#ifdef _WIN32
  // wine lends a Unix /dev/full to Windows programs, but the log there has CR LF line ends.
  GTEST_SKIP() << "no /dev/full on Windows";
#endif
  std::FILE* full = std::fopen("/dev/full", "w");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full here";
  std::FILE* errors = std::tmpfile();
  qx_test::ScratchDir dir;
  const std::string log = (dir.path() / "log.txt").string();
  std::string trace;
  {
    Output out(full, errors);
    ASSERT_EQ(out.open_log(log.c_str()), 0);
    // Far more than one block, in items and in one long piece.
    for (int i = 0; i < 20000; ++i) {
      out.trace_printf("item %d\n", static_cast<std::uint32_t>(i));
      trace += "item " + std::to_string(i) + "\n";
    }
    const std::string long_piece(200000, 'x');
    out.trace_text(long_piece);
    trace += long_piece;
    out.flush();
    out.stdout_write("shown data\n");
    out.flush();
  }
  std::fclose(full);
  EXPECT_EQ(contents_of(errors),
            "Cannot write to the standard output (No space left on device); the work goes on without it\n");
  std::fclose(errors);
  std::FILE* log_file = std::fopen(log.c_str(), "rb");
  ASSERT_NE(log_file, nullptr);
  EXPECT_TRUE(contents_of(log_file) == trace);
  std::fclose(log_file);
}

// A capture collects what both channels would show, in the order written, and
// leaves the streams untouched; the log still gets the trace. Nested captures
// give the outer one back.
TEST(Output, ACaptureCollectsBothChannelsInOrderAndTheLogKeepsTheTrace) {
  std::FILE* shown = std::tmpfile();
  std::FILE* errors = std::tmpfile();
  qx_test::ScratchDir dir;
  const std::string log = (dir.path() / "log.txt").string();
  std::string outer_text;
  std::string inner_text;
  {
    Output out(shown, errors);
    ASSERT_EQ(out.open_log(log.c_str()), 0);
    out.stdout_write("before\n");
    {
      const OutputCapture outer(out);
      out.message("message %d\n", 1);
      out.trace_text("trace ");
      out.trace_char('1');
      out.stdout_write("\nshown\n");
      {
        const OutputCapture inner(out);
        out.message("inner\n");
        inner_text = inner.text();
      }
      out.message("after inner\n");
      EXPECT_FALSE(out.stderr_is_terminal());
      outer_text = outer.text();
    }
    out.message("after\n");
    out.flush();
  }
  EXPECT_EQ(outer_text, "message 1\ntrace 1\nshown\nafter inner\n");
  EXPECT_EQ(inner_text, "inner\n");
  EXPECT_EQ(contents_of(shown), "before\n");
  EXPECT_EQ(contents_of(errors), "after\n");
  std::fclose(shown);
  std::fclose(errors);
  std::FILE* log_file = std::fopen(log.c_str(), "rb");
  ASSERT_NE(log_file, nullptr);
  EXPECT_EQ(contents_of(log_file), "trace 1");
  std::fclose(log_file);
}

}  // namespace quillox
