// A set-user-ID root copy of the program, run by an unprivileged user: it works
// with that user's rights for every file, and still reaches a remote_bitbang
// board. Needs a root test run, setpriv, and a folder on a file system that
// honours set-user-ID; skipped, saying which is missing, otherwise.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/process.h"

namespace quillox {

namespace fs = std::filesystem;

namespace {

constexpr uid_t kUser = 65534;  // nobody
constexpr gid_t kGroup = 65534;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

uid_t owner_of(const fs::path& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 ? status.st_uid : static_cast<uid_t>(-1);
}

class SetUserId : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs a root test run to make a set-user-ID copy";
    setpriv_ = find_on_path("setpriv");
    if (setpriv_.empty()) GTEST_SKIP() << "setpriv not found";
    // A folder on a file system that runs set-user-ID programs as their owner.
    for (const fs::path& parent : {fs::path(build_directory()), fs::path("/var/tmp"), fs::temp_directory_path()}) {
      struct statvfs info {};
      if (statvfs(parent.c_str(), &info) != 0 || (info.f_flag & ST_NOSUID) != 0) continue;
      std::string pattern = (parent / "quillox-setuid-XXXXXX").string();
      if (mkdtemp(pattern.data()) == nullptr) continue;
      const fs::path candidate = pattern;
      fs::permissions(candidate, fs::perms::all);
      // /usr/bin/id made set-user-ID there shows whether the bit takes effect
      // for the unprivileged user (the folders above must let it in, too).
      fs::copy_file("/usr/bin/id", candidate / "id");
      chmod((candidate / "id").c_str(), 04755);
      if (as_user({(candidate / "id").string(), "-u"}).standard_output == "0\n") {
        directory_ = candidate;
        break;
      }
      fs::remove_all(candidate);
    }
    if (directory_.empty()) GTEST_SKIP() << "no folder here honours set-user-ID for an unprivileged user";

    quillox_ = directory_ / "quillox";
    fs::copy_file(fs::path(build_directory()) / "quillox", quillox_);
    ASSERT_EQ(chmod(quillox_.c_str(), 04755), 0);
    std::ofstream(directory_ / "secret") << "root only\n";
    ASSERT_EQ(chmod((directory_ / "secret").c_str(), 0600), 0);
    fs::create_directory(directory_ / "rootonly");
    fs::permissions(directory_ / "rootonly", fs::perms(0755));
    fs::create_directory(directory_ / "work");
    ASSERT_EQ(chown((directory_ / "work").c_str(), kUser, kGroup), 0);
  }
  void TearDown() override {
    if (!directory_.empty()) fs::remove_all(directory_);
  }

  ProcessResult as_user(std::vector<std::string> words, const fs::path& cwd = {}) {
    words.insert(words.begin(), {setpriv_, "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    ProcessOptions options;
    options.working_directory = cwd.string();
    return run_process(words, options);
  }
  ProcessResult quillox(const std::string& adapter, std::vector<std::string> words) {
    words.insert(words.begin(), {quillox_.string(), "-a", adapter});
    return as_user(std::move(words), directory_ / "work");
  }

  std::string setpriv_;
  fs::path directory_;
  fs::path quillox_;
};

}  // namespace

TEST_F(SetUserId, FilesAreOpenedAsTheUserWhoRanIt) {
  BackgroundProcess sim({build_directory() + "/quillox-sim", "--port", "0"});
  const std::string port = sim.read_line();
  ASSERT_FALSE(port.empty());
  const std::string adapter = "tcp:127.0.0.1:" + port;
  const fs::path work = directory_ / "work";

  // A log.txt that points at a root-only file: refused, the file as it was, the work done.
  fs::create_symlink(directory_ / "secret", work / "log.txt");
  ProcessResult linked = quillox(adapter, {"DEVICE", "0x3F0F0F0F"});
  EXPECT_EQ(linked.exit_status, 0);
  EXPECT_EQ(linked.standard_error, "Cannot create log.txt (Permission denied); running without a trace log\n");
  EXPECT_NE(linked.standard_output.find("scan in data:"), std::string::npos);
  EXPECT_EQ(read_text(directory_ / "secret"), "root only\n");
  fs::remove(work / "log.txt");

  // Files it creates belong to the user; where the user may not create, nor may it.
  ASSERT_EQ(quillox(adapter, {"HALT"}).exit_status, 0);  // memory is reached through a halted core
  ProcessResult dump = quillox(adapter, {"LOAD", "0", "16", "./dump.bin"});
  EXPECT_EQ(dump.exit_status, 0) << dump.standard_error;
  EXPECT_EQ(read_text(work / "dump.bin").size(), 16u);
  EXPECT_EQ(owner_of(work / "dump.bin"), kUser);
  EXPECT_EQ(owner_of(work / "log.txt"), kUser);
  ProcessResult root_dump = quillox(adapter, {"LOAD", "0", "16", (directory_ / "rootonly/dump.bin").string()});
  EXPECT_EQ(root_dump.exit_status, 255);
  EXPECT_EQ(root_dump.standard_error, "Failed to open " + (directory_ / "rootonly/dump.bin").string() + "\n");
  EXPECT_FALSE(fs::exists(directory_ / "rootonly/dump.bin"));

  // A root-only file cannot be read into the target either.
  ProcessResult save = quillox(adapter, {"SAVE", "0x40000000", (directory_ / "secret").string()});
  EXPECT_EQ(save.exit_status, 255);
  EXPECT_EQ(save.standard_error, "Failed to open " + (directory_ / "secret").string() + "\n");
}

// Root's port access is asked for only at a parallel port's base: any other
// I/O address (here the reset-control register of Intel chipsets) is refused
// before root is taken back. A standard base passes this rule (whether the
// port then opens depends on the machine).
TEST_F(SetUserId, RootIsTakenOnlyForParallelPorts) {
  for (const char* base : {"0xCF9", "0x80", "0x1F0"}) {
    ProcessResult refused = quillox(base, {"NOTE", "x"});
    EXPECT_EQ(refused.exit_status, 3) << base;
    EXPECT_EQ(refused.standard_error,
              "Port " + std::string(base) +
                  " is no parallel port of this system: a set-user-ID quillox takes root's port access only for "
                  "0x378, 0x278, 0x3BC and the ports the system lists\nFailed to initialize " +
                  base + "\n")
        << base;
  }
  ProcessResult standard = quillox("0x378", {"NOTE", "x"});
  EXPECT_EQ(standard.standard_error.find("is no parallel port"), std::string::npos) << standard.standard_error;
}

TEST_F(SetUserId, UnixSocketBoardStillReached) {
  // The board's socket is the user's own, as it would be outside a test.
  const fs::path socket = directory_ / "work/board.sock";
  BackgroundProcess sim({setpriv_, "--reuid=65534", "--regid=65534", "--clear-groups", "--",
                         build_directory() + "/quillox-sim", "--unix", socket.string()});
  for (int i = 0; i < 200 && !fs::exists(socket); ++i) usleep(10000);
  ASSERT_TRUE(fs::exists(socket));
  ASSERT_EQ(quillox("unix:" + socket.string(), {"HALT"}).exit_status, 0);
  ProcessResult result = quillox("unix:" + socket.string(), {"LOAD", "0", "8", "STDOUT"});
  EXPECT_EQ(result.exit_status, 0) << result.standard_error;
  EXPECT_NE(result.standard_output.find("0x00000004 0x"), std::string::npos);
  EXPECT_EQ(owner_of(directory_ / "work/log.txt"), kUser);
}

}  // namespace quillox
