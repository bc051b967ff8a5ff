#include "datafile/file_location.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "datafile/datafile_test_support.h"
#include "support/test_platform.h"

namespace quillox {

namespace fs = std::filesystem;
using qx_test::CwdGuard;
using qx_test::EnvGuard;
using qx_test::ScratchDir;

namespace {

// On Windows a backslash separates directories, so a name written with
// backslashes that exists in the current directory is used as written.
constexpr bool kBackslashSeparates = fs::path::preferred_separator == '\\';
// What separates the directories in PATH.
const std::string kPathListSeparator = kBackslashSeparates ? ";" : ":";

// A layout where the current directory ("work") and one PATH directory ("bin")
// are distinct scratch folders, and PATH holds only "bin".
struct SearchLayout {
  ScratchDir root;
  fs::path work = root.path() / "work";
  fs::path bin = root.path() / "bin";
  SearchLayout() {
    fs::create_directories(work);
    fs::create_directories(bin);
  }
};

TEST(LocateFile, ExistingFileOrDirectoryIsUsedUnchanged) {
  SearchLayout l;
  l.root.write("work/here.txt", "x");
  fs::create_directories(l.work / "sub");
  CwdGuard cwd(l.work);
  EnvGuard path("PATH", l.bin.string());

  for (std::string given : std::vector<std::string>{"here.txt", "./here.txt", "sub", (l.work / "here.txt").string()}) {
    std::string name = given;
    EXPECT_EQ(locate_file(name, 256), 0) << given;
    EXPECT_EQ(name, given);
  }
}

TEST(LocateFile, NameFoundOnlyAlongPathGivesFullPath) {
  SearchLayout l;
  std::string full = l.root.write("bin/qx-only-in-path.bat", "x");
  CwdGuard cwd(l.work);
  EnvGuard path("PATH", "/qx-no-such-dir" + kPathListSeparator + l.bin.string());

  std::string name = "qx-only-in-path.bat";
  ASSERT_EQ(locate_file(name, 256), 0);
  EXPECT_EQ(name, full);
}

TEST(LocateFile, BackslashNamesAreSearchedWithSlashes) {
  SearchLayout l;
  std::string full = l.root.write("bin/qxsub/file.hex", "x");
  CwdGuard cwd(l.work);
  EnvGuard path("PATH", l.bin.string());

  for (std::string given : {".\\qxsub\\file.hex", "qxsub\\file.hex", "./qxsub/file.hex"}) {
    std::string name = given;
    EXPECT_EQ(locate_file(name, 256), 0) << given;
    EXPECT_EQ(name, full) << given;
  }
}

TEST(LocateFile, CurrentDirectoryIsSearchedBeforePath) {
  if (kBackslashSeparates) GTEST_SKIP() << "the backslash name exists as written in the current directory";
  SearchLayout l;
  std::string in_work = l.root.write("work/qxsub/both.hex", "w");
  l.root.write("bin/qxsub/both.hex", "b");
  CwdGuard cwd(l.work);
  EnvGuard path("PATH", l.bin.string());

  // The backslash name does not exist as written, so it is searched for.
  std::string name = "qxsub\\both.hex";
  ASSERT_EQ(locate_file(name, 256), 0);
  EXPECT_EQ(name, in_work);
}

TEST(LocateFile, ProgramDirectoryIsSearchedFirst) {
  if (kBackslashSeparates) GTEST_SKIP() << "the backslash name exists as written in the current directory";
  SearchLayout l;
  fs::path program_dir = test_platform::program_path().parent_path();
  const std::string leaf = "qx-progdir-" + std::to_string(test_platform::process_id()) + ".txt";
  l.root.write("work/sub/" + leaf, "w");
  bool made_sub = !fs::exists(program_dir / "sub");
  fs::create_directories(program_dir / "sub");
  fs::path in_program = program_dir / "sub" / leaf;
  { std::ofstream(in_program) << "p"; }
  CwdGuard cwd(l.work);
  EnvGuard path("PATH", l.bin.string());

  std::string name = "sub\\" + leaf;
  EXPECT_EQ(locate_file(name, 256), 0);
  EXPECT_EQ(name, in_program.string());

  fs::remove(in_program);
  if (made_sub) fs::remove(program_dir / "sub");
}

TEST(LocateFile, AbsoluteMissingNamesAreNotSearched) {
  SearchLayout l;
  // Each of these would be found in "bin" if the name were searched for.
  l.root.write("bin/qx-abs", "x");
  // Windows file names cannot hold a colon.
  if (!kBackslashSeparates) l.root.write("bin/C:qx-abs", "x");
  CwdGuard cwd(l.work);
  EnvGuard path("PATH", l.bin.string());

  for (std::string given : {"/qx-abs", "\\qx-abs", "C:qx-abs"}) {
    std::string name = given;
    EXPECT_EQ(locate_file(name, 256), -1) << given;
    EXPECT_EQ(name, given);
  }
}

TEST(LocateFile, RefusedNamesLeaveTheNameUnchanged) {
  SearchLayout l;
  std::string full = l.root.write("bin/qx-found.txt", "x");
  // An existing file whose name is 262 characters long.
  const std::string long_name = std::string(100, 'd') + "/" + std::string(100, 'e') + "/" + std::string(60, 'f');
  l.root.write("work/" + long_name, "x");
  CwdGuard cwd(l.work);
  EnvGuard path("PATH", l.bin.string());

  struct Case {
    std::string name;
    std::size_t size;
  } cases[] = {
      {"qx-missing-everywhere.txt", 256},
      {"qx-found.txt", full.size()},  // the full path and its terminator do not fit
      {long_name, 256},               // longer than 255 characters
      {"", 256},
      {".\\", 256},  // nothing left to search for
      {std::string("qx-found.txt\0x", 14), 256},
  };
  for (const Case& c : cases) {
    if (kBackslashSeparates && c.name == ".\\") continue;  // there, the current directory, which exists
    std::string name = c.name;
    EXPECT_EQ(locate_file(name, c.size), -1) << c.name;
    EXPECT_EQ(name, c.name);
  }
  std::string fits = "qx-found.txt";
  EXPECT_EQ(locate_file(fits, full.size() + 1), 0);
  EXPECT_EQ(fits, full);
}

TEST(LoadFile, ReadsEveryByteWithoutTranslation) {
  ScratchDir dir;
  std::string bytes("\r\n\x1a\0\xff:10\n\r", 9);
  std::string file = dir.write("data.bin", bytes);

  std::vector<std::uint8_t> contents{1, 2, 3};
  ASSERT_EQ(load_file(file, contents), 9);
  EXPECT_EQ(contents, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

TEST(LoadFile, LargeFileComesWhole) {
  ScratchDir dir;
  std::string bytes;
  for (int i = 0; i < 10000; ++i) bytes.push_back(static_cast<char>(i * 31));
  std::string file = dir.write("big.bin", bytes);

  std::vector<std::uint8_t> contents;
  ASSERT_EQ(load_file(file, contents), 10000);
  EXPECT_EQ(contents, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

TEST(LoadFile, EmptyFileGivesZero) {
  ScratchDir dir;
  std::string file = dir.write("empty.bin", "");
  std::vector<std::uint8_t> contents{7};
  EXPECT_EQ(load_file(file, contents), 0);
  EXPECT_TRUE(contents.empty());
}

TEST(LoadFile, FailuresLeaveContentsUntouched) {
  SearchLayout l;
  l.root.write("bin/qx-in-path-only.bin", "x");
  CwdGuard cwd(l.work);
  EnvGuard path("PATH", l.bin.string());

  for (std::string name : std::vector<std::string>{"qx-missing.bin", "qx-in-path-only.bin", l.bin.string()}) {
    std::vector<std::uint8_t> contents{7, 8};
    EXPECT_EQ(load_file(name, contents), -1) << name;
    EXPECT_EQ(contents, (std::vector<std::uint8_t>{7, 8})) << name;
  }
}

TEST(LoadFile, FilesLargerThanTheLimitAreRefused) {
  ScratchDir dir;
  std::string file = dir.write("image.bin", std::string(100, 'i'));
  std::vector<std::uint8_t> contents{7};
  EXPECT_EQ(load_file(file, contents, 100), 100);
  contents = {7};
  EXPECT_EQ(load_file(file, contents, 99), LOAD_FILE_TOO_LARGE);
  EXPECT_EQ(contents, std::vector<std::uint8_t>{7});

#ifndef _WIN32
  // Files without a size: read no further than one byte past the limit.
  EXPECT_EQ(load_file("/dev/zero", contents, 5000), LOAD_FILE_TOO_LARGE);
  EXPECT_EQ(load_file("/dev/zero", contents), LOAD_FILE_TOO_LARGE);
  // A sparse file far larger than any use is refused from its size, unread.
  const std::string sparse = (dir.path() / "sparse.bin").string();
  std::filesystem::resize_file(dir.write("sparse.bin", ""), std::uintmax_t{5} << 30);
  EXPECT_EQ(load_file(sparse, contents), LOAD_FILE_TOO_LARGE);
  EXPECT_EQ(contents, std::vector<std::uint8_t>{7});
#endif
}

}  // namespace

}  // namespace quillox
