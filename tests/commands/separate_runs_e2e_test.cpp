// One command per run, as users work: build/quillox run once for every HALT,
// LOAD, SAVE and CONTINUE against quillox-sim running a gcc-built program of
// tests/programs (ARM and Thumb builds). A run that finds the core halted by
// an earlier one reads its registers before it writes anything back, so the
// program must end with exactly the result of an uninterrupted run.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "support/process.h"
#include "support/program_output.h"

namespace quillox {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kResults = 0x40000000;
constexpr std::uint32_t kDone = 0x600DC0DE;
// RAM that none of the test programs uses (their data is at the bottom, their
// stack at the top).
constexpr std::uint32_t kScratch = 0x40008000;
constexpr int kCycles = 100;

std::string hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// An Intel HEX image of the count program's input word (word[0]): far more
// iterations than the test lets the core run.
constexpr std::uint32_t kCountLimit = 0x7FFFFFF0;
std::string count_limit_image() {
  const std::vector<std::uint8_t> data = {0x04, 0x00, 0x08, 0x00, 0xF0, 0xFF, 0xFF, 0x7F};
  unsigned sum = 0;
  std::string line = ":";
  char text[4];
  for (std::uint8_t byte : data) {
    sum += byte;
    std::snprintf(text, sizeof text, "%02X", byte);
    line += text;
  }
  std::snprintf(text, sizeof text, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
  return ":020000044000BA\n" + line + text + "\n:00000001FF\n";
}

}  // namespace

// (program, state): the checksum program, which computes two checksums and
// spins, on a slowly paced board; the count loop, which stores its count and
// running sum on every iteration until a limit held in a register. Only the
// count loop runs long enough to be halted in the middle of its work: a running
// core gets at least six core clocks for every TCK cycle (TCK may run at a
// sixth of the core clock at most), and the checksum program's few thousand
// clocks are over within the first run's first scans, however slow its clock.
class SeparateRuns : public ::testing::TestWithParam<std::tuple<std::string, std::string>> {
 protected:
  void SetUp() override {
    const auto& [program, state] = GetParam();
    const std::string elf = build_directory() + "/tests/programs/" + program + "_" + state + ".elf";
    if (!fs::exists(elf)) GTEST_SKIP() << elf << " was not built (no arm-none-eabi-gcc)";
    directory_ =
        fs::temp_directory_path() / ("quillox-separate-" + std::to_string(getpid()) + "-" + program + "-" + state);
    fs::create_directories(directory_);
    std::vector<std::string> command = {build_directory() + "/quillox-sim", "--port", "0", "--image", elf};
    if (program == "count") {
      std::ofstream(directory_ / "limit.hex") << count_limit_image();
      command.insert(command.end(), {"--image", (directory_ / "limit.hex").string(), "--clock", "2000000"});
    } else {
      command.insert(command.end(), {"--clock", "1000"});
    }
    simulator_ = std::make_unique<BackgroundProcess>(command);
    port_ = simulator_->read_line();
    ASSERT_FALSE(port_.empty()) << "quillox-sim announced no port";
  }
  void TearDown() override {
    simulator_.reset();
    if (!directory_.empty()) fs::remove_all(directory_);
  }

  ProcessResult quillox(const std::vector<std::string>& words) {
    std::vector<std::string> argv = {build_directory() + "/quillox", "-a", "tcp:127.0.0.1:" + port_};
    argv.insert(argv.end(), words.begin(), words.end());
    ProcessOptions options;
    options.working_directory = directory_.string();
    options.timeout_seconds = 30;
    return run_process(argv, options);
  }

  // Runs one command that must succeed.
  ProcessResult must(const std::vector<std::string>& words) {
    ProcessResult result = quillox(words);
    EXPECT_EQ(result.exit_status, 0) << words[0] << ": " << result.standard_error;
    return result;
  }

  std::map<std::uint32_t, std::uint32_t> results() {
    return listed_words(must({"LOAD", hex(kResults), "20", "STDOUT"}).standard_output);
  }

  // Lets the program run until it has stored its done word, halting it to look
  // (each step a run of its own); the core is left halted.
  std::map<std::uint32_t, std::uint32_t> results_when_done() {
    std::map<std::uint32_t, std::uint32_t> words;
    for (int poll = 0; poll < 100; ++poll) {
      must({"HALT"});
      words = results();
      if (words[kResults] == kDone) break;
      must({"CONTINUE"});
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return words;
  }

  fs::path directory_;
  std::unique_ptr<BackgroundProcess> simulator_;
  std::string port_;
};

TEST_P(SeparateRuns, HaltLoadSaveSaveRegisterContinueEachInItsOwnRunLeaveTheExactResult) {
  const std::string& program = std::get<0>(GetParam());
  bool halted_before_done = false;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    const ProcessResult halt = must({"-v", "HALT"});
    const std::map<std::string, std::uint32_t> registers = registers_of(halt.standard_output);
    ASSERT_EQ(registers.count("R4"), 1u) << halt.standard_output;
    const std::map<std::uint32_t, std::uint32_t> words = results();
    if (words.at(kResults) != kDone) halted_before_done = true;
    const std::uint32_t marker = 0x5A000000u + static_cast<std::uint32_t>(cycle);
    must({"SAVE", hex(kScratch), hex(marker)});
    must({"SAVE", "R4", hex(registers.at("R4"))});
    // Now and then, two more runs look: the memory accesses of the earlier
    // runs left the program's registers as they were, and SAVE wrote memory.
    if (cycle % 10 == 0) {
      const ProcessResult again = must({"-v", "HALT"});
      ASSERT_EQ(registers_of(again.standard_output), registers);
      ASSERT_EQ(listed_words(must({"LOAD", hex(kScratch), "4", "STDOUT"}).standard_output)[kScratch], marker);
    }
    must({"CONTINUE"});
    if (HasFatalFailure()) return;
  }
  if (program == "count") {
    EXPECT_TRUE(halted_before_done) << "no cycle stopped the program before it was done";
  }

  if (program == "checksum") {
    std::map<std::uint32_t, std::uint32_t> words = results_when_done();
    ASSERT_EQ(hex(words[kResults]), hex(kDone)) << "the program did not finish";
    EXPECT_EQ(words[kResults + 4], 0u) << "the program's own checks failed";
    EXPECT_EQ(hex(words[kResults + 8]), hex(0xCBF43926)) << "CRC-32";
    EXPECT_EQ(hex(words[kResults + 12]), hex(0x11E60398)) << "Adler-32";
    return;
  }

  // The count loop: a SAVE of the register that holds the limit, in a run of
  // its own, ends the loop 1000 iterations on, with exactly that count and sum.
  const std::map<std::string, std::uint32_t> registers = registers_of(must({"-v", "HALT"}).standard_output);
  std::string limit_register;
  for (const auto& [name, value] : registers)
    if (value == kCountLimit) limit_register = name;
  ASSERT_FALSE(limit_register.empty()) << "no register holds the limit";
  const std::uint32_t limit = results()[kResults + 12] + 1000;
  must({"SAVE", limit_register, hex(limit)});
  must({"CONTINUE"});
  std::map<std::uint32_t, std::uint32_t> words = results_when_done();
  ASSERT_EQ(hex(words[kResults]), hex(kDone)) << "the program did not see the new limit";
  EXPECT_EQ(words[kResults + 4], 0u);
  EXPECT_EQ(words[kResults + 12], limit) << "the count";
  EXPECT_EQ(hex(words[kResults + 16]), hex(static_cast<std::uint32_t>(std::uint64_t{limit} * (limit + 1) / 2)))
      << "the sum";
}

INSTANTIATE_TEST_SUITE_P(ChecksumAndCount, SeparateRuns,
                         ::testing::Combine(::testing::Values("checksum", "count"), ::testing::Values("arm", "thumb")),
                         [](const ::testing::TestParamInfo<std::tuple<std::string, std::string>>& param_info) {
                           return std::get<0>(param_info.param) + "_" + std::get<1>(param_info.param);
                         });

}  // namespace quillox
