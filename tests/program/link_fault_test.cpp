// Whole-program tests: quillox against remote_bitbang servers that fail it (one
// that closes at once, one that answers garbage, one that never answers, one
// killed mid-command). Each ends the command with -1 and one message, and
// nothing more is sent after the failure showed.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/process.h"

namespace quillox {

namespace fs = std::filesystem;

namespace {

struct ServerRun {
  ProcessResult result;
  std::string requests;  // everything the server received
  std::string adapter;
  double seconds = 0;
};

}  // namespace

class LinkFault : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = fs::temp_directory_path() / ("quillox-link-" + std::to_string(getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(directory_);
  }
  void TearDown() override { fs::remove_all(directory_); }

  // Runs quillox with the words against a fresh server with the given fault.
  ServerRun run(const std::string& fault, std::vector<std::string> words) {
    const fs::path record = directory_ / "requests";
    fs::remove(record);
    BackgroundProcess server(
        {build_directory() + "/quillox_test_rbb_server", "--fault", fault, "--record", record.string()});
    ServerRun run;
    const std::string port = server.read_line();
    EXPECT_FALSE(port.empty());
    run.adapter = "tcp:127.0.0.1:" + port;
    words.insert(words.begin(), {build_directory() + "/quillox", "-a", run.adapter});
    ProcessOptions options;
    options.working_directory = directory_.string();
    options.timeout_seconds = 30;
    const auto start = std::chrono::steady_clock::now();
    run.result = run_process(words, options);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::ifstream in(record, std::ios::binary);
    run.requests.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return run;
  }

  // What the server received after the last TDO request: the scan's last
  // clocks (to Update-DR, and one idle clock) at most, not another scan.
  static std::size_t sent_after_last_read(const std::string& requests) {
    const std::size_t last = requests.rfind('R');
    return last == std::string::npos ? requests.size() : requests.size() - last - 1;
  }

  fs::path directory_;
};

TEST_F(LinkFault, EachFailureEndsTheCommandWithOneMessage) {
  struct Case {
    std::string fault;
    std::vector<std::string> words;
    std::string message;  // after "... server tcp:127.0.0.1:PORT"
  };
  const std::vector<Case> cases{
      {"close", {"DEVICE", "0x3F0F0F0F"}, "Lost the connection to the remote_bitbang server %s\n"},
      {"close", {"KIVOFLASH", "-r"}, "Lost the connection to the remote_bitbang server %s\n"},
      {"garbage", {"DEVICE"}, "The remote_bitbang server %s answered 0x78 where TDO ('0' or '1') belongs\n"},
      {"garbage", {"KIVOFLASH", "-r"}, "The remote_bitbang server %s answered 0x78 where TDO ('0' or '1') belongs\n"},
      {"garbage", {"HALT"}, "The remote_bitbang server %s answered 0x78 where TDO ('0' or '1') belongs\n"},
      {"garbage",
       {"LOAD", "0x40000000", "64", "STDOUT"},
       "The remote_bitbang server %s answered 0x78 where TDO ('0' or '1') belongs\n"},
      {"silent", {"DEVICE", "0x3F0F0F0F"}, "No answer from the remote_bitbang server %s within 5 seconds\n"},
      // KIVOFLASH -r of 16,368 rows sends about 4.5 million characters; the
      // server dies a third of the way through the read-back.
      {"kill:1500000", {"KIVOFLASH", "-r"}, "Lost the connection to the remote_bitbang server %s\n"},
      // A server that floods the client with answers, or drips them one every
      // two seconds, cannot hold the run past the time limit of a wait (5 s).
      {"flood", {"DEVICE", "0x3F0F0F0F"}, "The remote_bitbang server %s sent more answers than it was asked for\n"},
      {"flood", {"KIVOFLASH", "-r"}, "The remote_bitbang server %s sent more answers than it was asked for\n"},
      {"drip", {"DEVICE", "0x3F0F0F0F"}, "The remote_bitbang server %s did not answer in full within 5 seconds\n"},
      {"drip", {"HALT"}, "The remote_bitbang server %s did not answer in full within 5 seconds\n"},
  };
  for (const Case& c : cases) {
    const std::string what = c.fault + " " + testing::PrintToString(c.words);
    ServerRun got = run(c.fault, c.words);
    EXPECT_EQ(got.result.exit_status, 255) << what;
    std::string message = c.message;
    message.replace(message.find("%s"), 2, got.adapter);
    EXPECT_EQ(got.result.standard_error, message) << what;
    EXPECT_LT(got.seconds, 12.0) << what;
    // No scan goes out after the one whose answers failed. (A closed or killed
    // server cannot tell; the silent one gets its answers asked for once.)
    if (c.fault == "garbage" || c.fault == "silent") {
      EXPECT_LE(sent_after_last_read(got.requests), 4u) << what;
      EXPECT_EQ(got.requests.find('Q'), std::string::npos) << what;
    }
    if (c.words[0] == "KIVOFLASH") {
      // No success reported: no closing frame or message after the failure.
      EXPECT_EQ(got.result.standard_output.find("-->leaving"), std::string::npos) << what;
    }
  }
}

TEST_F(LinkFault, TheTimeLimitIsNotSpentOnAnHonestServer) {
  ServerRun honest = run("none", {"KIVOFLASH", "-r"});
  EXPECT_EQ(honest.result.exit_status, 0);
  EXPECT_EQ(honest.result.standard_error, "");
  EXPECT_EQ(fs::file_size(directory_ / "bin"), 261888u);
  EXPECT_EQ(honest.requests.back(), 'Q');
}

TEST_F(LinkFault, InABatchFileItIsAFailedCommandLikeAnyOther) {
  std::ofstream(directory_ / "lost.qlx") << "DEVICE 0x3F0F0F0F\nNOTE not reached\n";
  std::ofstream(directory_ / "unknown.qlx") << "NOSUCHCOMMAND\nNOTE not reached\n";
  ServerRun lost = run("close", {"BATCH", "lost.qlx"});
  ServerRun unknown = run("none", {"BATCH", "unknown.qlx"});
  // Each is said, then where the batch file stopped.
  EXPECT_EQ(lost.result.standard_error, "Lost the connection to the remote_bitbang server " + lost.adapter +
                                            "\nlost.qlx(1): DEVICE failed; the rest of the batch file was not run\n");
  EXPECT_EQ(unknown.result.standard_error,
            "Unknown command NOSUCHCOMMAND\nunknown.qlx(1): NOSUCHCOMMAND failed; the rest of the batch file was not "
            "run\n");
  EXPECT_EQ(lost.result.exit_status, unknown.result.exit_status);
}

}  // namespace quillox
