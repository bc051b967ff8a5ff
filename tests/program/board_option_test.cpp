// -b as a user meets it: the board list, a bad board file refused before the
// adapter is opened, and the chain's IDCODEs checked against the board at
// connect (run against the remote_bitbang test server: one TAP answering IDCODE).

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/process.h"

namespace quillox {

namespace fs = std::filesystem;

namespace {

class BoardOption : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = fs::temp_directory_path() / ("quillox-board-" + std::to_string(getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(directory_);
  }
  void TearDown() override { fs::remove_all(directory_); }

  // Starts the test server with the IDCODE its TAP answers; the adapter to reach it.
  std::string start_server(const std::string& idcode) {
    server_ = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{build_directory() + "/quillox_test_rbb_server", "--idcode", idcode});
    return "tcp:127.0.0.1:" + server_->read_line();
  }
  ProcessResult quillox(std::vector<std::string> words) {
    words.insert(words.begin(), build_directory() + "/quillox");
    ProcessOptions options;
    options.working_directory = directory_.string();
    return run_process(words, options);
  }

  fs::path directory_;
  std::unique_ptr<BackgroundProcess> server_;
};

TEST_F(BoardOption, ListShowsTheShippedBoards) {
  ProcessResult result = quillox({"-b", "list"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.standard_error, "");
  for (const char* line : {
           "at91sam7s256       Atmel AT91SAM7S256: ARM7TDMI, 256 KiB flash (EFC), 64 KiB SRAM, 18.432 MHz crystal\n",
           "lpc2148            NXP LPC2148: ARM7TDMI-S, 512 KiB flash (IAP), 32 KiB RAM, 12 MHz crystal\n",
           "quillox-sim        quillox-sim's board: ARM7TDMI, 256 KiB chain-programmed flash, 64 KiB RAM, 2 MiB NOR "
           "flash\n",
       }) {
    EXPECT_NE(result.standard_output.find(line), std::string::npos) << line;
  }
}

// Each is refused with status 1 before the adapter is opened (an adapter that
// cannot be opened would give 3).
TEST_F(BoardOption, BadBoardsAreRefusedBeforeTheAdapterIsOpened) {
  std::ofstream(directory_ / "bad.toml") << "[jtag]\n[[jtag.tap]]\nname = \"cpu\"\nir_length = \"4\"\n";
  const struct {
    const char* value;
    const char* message;
  } cases[] = {
      {"no-such-board", "Unknown board no-such-board (quillox -b list shows the known boards)\n"},
      {"./bad.toml", "./bad.toml:4: jtag.tap.ir_length: expected an integer, found a string\n"},
      {"missing.toml", "Cannot read board file missing.toml (No such file or directory)\n"},
  };
  for (const auto& c : cases) {
    ProcessResult result = quillox({"-a", "tcp:127.0.0.1:1", "-b", c.value, "DEVICE"});
    EXPECT_EQ(result.exit_status, 1) << c.value;
    EXPECT_EQ(result.standard_error, c.message) << c.value;
  }
}

TEST_F(BoardOption, ChainMustShowTheBoardsIdcodes) {
  const std::string good = start_server("0x4F1F0F0F");
  ProcessResult result = quillox({"-a", good, "-b", "lpc2148", "-v", "DEVICE"});
  EXPECT_EQ(result.exit_status, 0) << result.standard_error;
  EXPECT_NE(result.standard_error.find("Target ID = 4F1F0F0F\n"), std::string::npos) << result.standard_error;
  server_->stop();

  const std::string wrong = start_server("0x1234567F");
  result = quillox({"-a", wrong, "-b", "lpc2148", "DEVICE"});
  EXPECT_EQ(result.exit_status, 3);
  EXPECT_EQ(result.standard_error,
            "The chain is not the one of board lpc2148 (TDI to TDO): 1 \"lpc2148.cpu\" IDCODE 0x1234567F, expected "
            "0x4F1F0F0F or 0x3F0F0F0F.\n");
  server_->stop();

  // Three TAPs listed, one on the cable: the places past it read the ones shifted in.
  const std::string single = start_server("0x3F0F0F0F");
  result = quillox({"-a", single, "-b", "quillox-sim-chain", "DEVICE"});
  EXPECT_EQ(result.exit_status, 3);
  EXPECT_EQ(result.standard_error,
            "The chain is not the one of board quillox-sim-chain (TDI to TDO): 1 \"cpld\" IDCODE 0xFFFFFFFF, expected "
            "0x0A1B2C3D; 2 \"arm7\" IDCODE 0xFFFFFFFF, expected 0x3F0F0F0F; 3 \"bypass\" IDCODE 0x3F0F0F0F.\n");
}

// Without -b nothing is checked: DEVICE compares on its own terms.
TEST_F(BoardOption, DefaultBoardChecksNoIdcode) {
  const std::string adapter = start_server("0x1234567F");
  ProcessResult result = quillox({"-a", adapter, "DEVICE", "0x1234567F"});
  EXPECT_EQ(result.exit_status, 0) << result.standard_error;
}

}  // namespace

}  // namespace quillox
