#include "base/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/scratch_dir.h"

namespace quillox {

namespace fs = std::filesystem;

namespace {

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every name in the folder, to see that no temporary file is left behind.
std::string names_in(const fs::path& folder) {
  std::string names;
  for (const auto& entry : fs::directory_iterator(folder)) names += entry.path().filename().string() + " ";
  return names;
}

}  // namespace

TEST(ReplacingFile, TakesTheNameOnlyWhenCommitted) {
  qx_test::ScratchDir dir;
  const std::string dump = dir.write("dump", "earlier");

  {
    ReplacingFile file;
    ASSERT_EQ(file.open(dump), 0);
    std::fputs("half", file.get());
    EXPECT_EQ(read_text(dump), "earlier");  // not yet
  }                                         // no commit: a failed command
  EXPECT_EQ(read_text(dump), "earlier");
  EXPECT_EQ(names_in(dir.path()), "dump ");

  ReplacingFile file;
  ASSERT_EQ(file.open(dump), 0);
  std::fputs("whole", file.get());
  EXPECT_EQ(file.commit(), 0);
  EXPECT_EQ(read_text(dump), "whole");
  EXPECT_EQ(names_in(dir.path()), "dump ");

  // A new name appears only at the commit too.
  ReplacingFile fresh;
  ASSERT_EQ(fresh.open((dir.path() / "new").string()), 0);
  EXPECT_FALSE(fs::exists(dir.path() / "new"));
  EXPECT_EQ(fresh.commit(), 0);
  EXPECT_EQ(read_text(dir.path() / "new"), "");
}

TEST(ReplacingFile, PassesOverATemporaryNameAlreadyTaken) {
  qx_test::ScratchDir dir;
  const std::string dump = (dir.path() / "dump").string();
  // Whatever killed runs left behind, in any number, never blocks the next.
  dir.write("dump.part", "someone else's");
  for (int i = 1; i < 150; ++i) dir.write("dump.part" + std::to_string(i), "left over");
  ReplacingFile file;
  ASSERT_EQ(file.open(dump), 0);
  std::fputs("mine", file.get());
  ASSERT_EQ(file.commit(), 0);
  EXPECT_EQ(read_text(dump), "mine");
  EXPECT_EQ(read_text(dir.path() / "dump.part"), "someone else's");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 151);

  // Two open at once get names of their own.
  ReplacingFile first;
  ReplacingFile second;
  ASSERT_EQ(first.open(dump), 0);
  ASSERT_EQ(second.open(dump), 0);
  std::fputs("first", first.get());
  std::fputs("second", second.get());
  ASSERT_EQ(first.commit(), 0);
  EXPECT_EQ(read_text(dump), "first");
  ASSERT_EQ(second.commit(), 0);
  EXPECT_EQ(read_text(dump), "second");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 151);
}

TEST(ReplacingFile, DevicesAreWrittenDirectlyAndFoldersRefused) {
#ifndef _WIN32
  // A rename would put a plain file where the device was.
  ReplacingFile device;
  ASSERT_EQ(device.open("/dev/null"), 0);
  std::fputs("gone", device.get());
  EXPECT_EQ(device.commit(), 0);
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
#endif

  qx_test::ScratchDir dir;
  ReplacingFile folder;
  EXPECT_EQ(folder.open(dir.path().string()), -1);
  EXPECT_EQ(folder.commit(), -1);
  // A folder that does not exist cannot hold the temporary file.
  ReplacingFile nowhere;
  EXPECT_EQ(nowhere.open((dir.path() / "no/such/file").string()), -1);
}

TEST(ReplacingFile, AFailedWriteIsNoCommit) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  // A device that takes no bytes: the close reports what the writes could not do.
  ReplacingFile full;
  ASSERT_EQ(full.open("/dev/full"), 0);
  std::fputs("more than fits", full.get());
  EXPECT_EQ(full.commit(), -1);
}

}  // namespace quillox
