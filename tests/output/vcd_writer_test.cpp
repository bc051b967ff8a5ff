#include "output/vcd_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <unistd.h>

namespace quillox {

namespace {

std::string contents(std::FILE* file) {
  std::string text;
  std::rewind(file);
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) text += static_cast<char>(c);
  return text;
}

}  // namespace

TEST(VcdWriter, HeaderThenOnlyRealChangesThenTheEndTime) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  // Kept open past close() to read what was written: a second handle.
  const int copy = dup(fileno(file));
  {
    VcdWriter wave(file, "jtag", {"TCK", "TDO"});
    wave.change(5, 0, '0');
    wave.change(5, 1, '1');
    wave.change(7, 0, '0');  // no change: nothing, not even the time
    wave.change(9, 0, '1');
    wave.change(12, 1, 'x');
  }
  std::FILE* written = fdopen(copy, "r");
  ASSERT_NE(written, nullptr);
  const std::string text = contents(written);
  std::fclose(written);
  const std::string expected_start =
      "$timescale 1ns $end\n$scope module jtag $end\n$var wire 1 ! TCK $end\n$var wire 1 \" TDO $end\n"
      "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\nx!\nx\"\n$end\n"
      "#5\n0!\n1\"\n#9\n1!\n#12\nx\"\n#";
  ASSERT_EQ(text.substr(0, expected_start.size()), expected_start);
  // The end: one more time stamp, a whole line.
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find('\n', expected_start.size()), text.size() - 1);
}

TEST(VcdWriter, TimesNeverRepeat) {
  VcdWriter wave(std::tmpfile(), "jtag", {"TCK"});
  std::uint64_t last = wave.now();
  for (int i = 0; i < 10000; ++i) {
    const std::uint64_t time = wave.now();
    ASSERT_GT(time, last);
    last = time;
  }
}

}  // namespace quillox
