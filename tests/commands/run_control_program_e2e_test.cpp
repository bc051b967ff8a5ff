// HALT and CONTINUE on gcc-built programs running on quillox-sim, with
// build/quillox run as a user runs it, one run after another. The program is
// tests/programs' count loop (ARM and Thumb builds): it stores the count so far
// and the running sum 1 + ... + count on every iteration, so one instruction
// skipped or run twice across a halt shows in the result. The board's -v log
// names the instruction the core stopped before at every entry into debug
// state; OpenOCD is the second referee.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/program_output.h"

namespace quillox {

namespace fs = std::filesystem;

namespace {

using Registers = std::map<std::string, std::uint32_t>;

// The loop's limit, carried into the image: far more iterations than the test
// lets the core run, so every halt lands in the loop. The value is also how
// the test finds the register the program keeps it in.
constexpr std::uint32_t kLimit = 0x7FFFFFF0;
// Where the count program's block of results lies: done, status, word[0..2].
constexpr std::uint32_t kResults = 0x40000000;
constexpr std::uint32_t kDone = 0x600DC0DE;
constexpr int kCycles = 200;

// An Intel HEX image of one word: the count program's word[0], its input.
std::string limit_image() {
  auto record = [](std::uint16_t offset, std::uint8_t type, const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(offset >> 8),
                                       static_cast<std::uint8_t>(offset), type};
    bytes.insert(bytes.end(), data.begin(), data.end());
    unsigned sum = 0;
    std::string line = ":";
    char hex[4];
    for (std::uint8_t byte : bytes) {
      sum += byte;
      std::snprintf(hex, sizeof hex, "%02X", byte);
      line += hex;
    }
    std::snprintf(hex, sizeof hex, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    return line + hex + "\n";
  };
  return record(0, 0x04, {0x40, 0x00}) +
         record(0x0008, 0x00,
                {static_cast<std::uint8_t>(kLimit), static_cast<std::uint8_t>(kLimit >> 8),
                 static_cast<std::uint8_t>(kLimit >> 16), static_cast<std::uint8_t>(kLimit >> 24)}) +
         record(0, 0x01, {});
}

// The register dump in quillox's standard output, from its state line to its
// CPSR line. (Plain searches: the trace around it is long.)
std::string dump_of(const std::string& standard_output) {
  std::size_t begin = standard_output.find("; ARM ");
  if (begin == std::string::npos) begin = standard_output.find("; THUMB ");
  if (begin == std::string::npos) return {};
  const std::size_t cpsr = standard_output.find("\nCPSR ", begin);
  if (cpsr == std::string::npos) return {};
  return standard_output.substr(begin, standard_output.find('\n', cpsr + 1) + 1 - begin);
}

std::string hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

}  // namespace

// The count program (GetParam(): "arm" or "thumb") on a board paced at 2 MHz:
// at --clock 0 the core runs in slices of a fixed number of clocks, which end at
// the same instruction of the loop every time, so halts would not spread.
class CountProgramUnderHalts : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    const std::string elf = build_directory() + "/tests/programs/count_" + GetParam() + ".elf";
    if (!fs::exists(elf)) GTEST_SKIP() << elf << " was not built (no arm-none-eabi-gcc)";
    directory_ = fs::temp_directory_path() / ("quillox-program-" + std::to_string(getpid()) + "-" + GetParam() + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(directory_);
    std::ofstream(directory_ / "limit.hex") << limit_image();
    log_ = (directory_ / "board.log").string();
    // The board's log goes to a file through the shell, which then becomes the board.
    simulator_ = std::make_unique<BackgroundProcess>(std::vector<std::string>{
        "/bin/sh", "-c", "exec \"$0\" \"$@\" 2>'" + log_ + "'", build_directory() + "/quillox-sim", "--port", "0",
        "--clock", "2000000", "-v", "--image", elf, "--image", (directory_ / "limit.hex").string()});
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
    return run_process(argv, options);
  }

  // quillox running the lines as a batch file.
  ProcessResult batch(const std::string& lines, bool verbose = false) {
    std::ofstream(directory_ / "run.txt", std::ios::trunc) << lines;
    return verbose ? quillox({"-v", "BATCH", "run.txt"}) : quillox({"BATCH", "run.txt"});
  }

  // The instruction the core stopped before at its last entry into debug state
  // by a breakpoint, watchpoint or debug request, as the board logged it.
  std::uint32_t board_stop() const {
    std::ifstream in(log_);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::size_t at = log.rfind("debug state entered ("); at != std::string::npos && at > 0;
         at = log.rfind("debug state entered (", at - 1)) {
      const std::size_t end_of_line = log.find('\n', at);
      const std::string line = log.substr(at, end_of_line - at);
      if (line.find("system-speed") != std::string::npos) continue;
      const std::size_t address = line.find("next instruction at 0x");
      if (address != std::string::npos)
        return static_cast<std::uint32_t>(std::stoul(line.substr(address + 22), nullptr, 16));
    }
    return 0xFFFFFFFF;
  }

  // HALT of the running program in a run of its own, the core left halted:
  // the dump's PC is where the board says it stopped.
  Registers halt_running_program() {
    const ProcessResult halted = quillox({"-v", "HALT"});
    EXPECT_EQ(halted.exit_status, 0) << halted.standard_error;
    const Registers registers = registers_of(dump_of(halted.standard_output));
    EXPECT_EQ(hex(registers.at("PC")), hex(board_stop()));
    EXPECT_EQ((registers.at("CPSR") & 0x20) != 0, GetParam() == "thumb") << dump_of(halted.standard_output);
    return registers;
  }

  // Lets the loop end soon after where it is: the register that holds the limit
  // (SAVE while halted, in ARM or Thumb code) gets the count so far + 1000.
  // The loop then stops at that count, and the results must be exactly those
  // of an uninterrupted run with that limit.
  void finish_and_check_results() {
    const Registers registers = halt_running_program();
    std::string limit_register;
    for (const auto& [name, value] : registers)
      if (value == kLimit) limit_register = name;
    ASSERT_FALSE(limit_register.empty()) << "no register holds the limit";
    const ProcessResult counted = batch("HALT\nLOAD " + hex(kResults + 12) + " 4 STDOUT\n");
    const std::uint32_t limit = listed_words(counted.standard_output)[kResults + 12] + 1000;
    ASSERT_EQ(batch("HALT\nSAVE " + limit_register + " " + hex(limit) + "\nCONTINUE\n").exit_status, 0);

    std::map<std::uint32_t, std::uint32_t> results;
    for (int poll = 0; poll < 100 && results[kResults] != kDone; ++poll) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      results = listed_words(batch("HALT\nLOAD " + hex(kResults) + " 20 STDOUT\nCONTINUE\n").standard_output);
    }
    ASSERT_EQ(hex(results[kResults]), hex(kDone)) << "the program did not finish";
    EXPECT_EQ(results[kResults + 4], 0u) << "the program's own check failed";
    EXPECT_EQ(results[kResults + 8], kLimit);
    EXPECT_EQ(results[kResults + 12], limit) << "the count";
    EXPECT_EQ(hex(results[kResults + 16]), hex(static_cast<std::uint32_t>(std::uint64_t{limit} * (limit + 1) / 2)))
        << "the sum";
  }

  fs::path directory_;
  std::string log_;
  std::unique_ptr<BackgroundProcess> simulator_;
  std::string port_;
};

TEST_P(CountProgramUnderHalts, HaltAndContinueInEachRunLeaveTheExactResult) {
  std::set<std::uint32_t> stops;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    const ProcessResult run = batch("HALT\nCONTINUE\n", true);
    ASSERT_EQ(run.exit_status, 0) << "cycle " << cycle << ": " << run.standard_error;
    const Registers registers = registers_of(dump_of(run.standard_output));
    ASSERT_EQ(hex(registers.at("PC")), hex(board_stop())) << "cycle " << cycle;
    stops.insert(registers.at("PC"));
  }
  // The halts fell on different instructions of the loop (it has six).
  EXPECT_GE(stops.size(), 4u);
  finish_and_check_results();
}

TEST_P(CountProgramUnderHalts, CoreLeftHaltedBetweenRunsKeepsItsRegistersAndResult) {
  // HALT in one run; in a second, HALT finds the core halted, LOAD lists a
  // register and reads and writes memory at system speed; a third continues.
  // Each later run reads the registers the first one did.
  std::set<std::uint32_t> stops;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    const ProcessResult first = quillox({"-v", "HALT"});
    ASSERT_EQ(first.exit_status, 0) << first.standard_error;
    const std::string dump = dump_of(first.standard_output);
    const std::uint32_t pc = registers_of(dump).at("PC");
    ASSERT_EQ(hex(pc), hex(board_stop()));
    stops.insert(pc);

    const ProcessResult second =
        batch("HALT\nLOAD PC 4 STDOUT\nLOAD " + hex(kResults + 12) + " 8 STDOUT\nSAVE 0x40008000 " +
                  hex(0x5A000000u + static_cast<std::uint32_t>(cycle)) + "\nLOAD 0x40008000 4 STDOUT\n",
              true);
    ASSERT_EQ(second.exit_status, 0) << second.standard_error;
    EXPECT_EQ(dump_of(second.standard_output), dump);
    EXPECT_NE(second.standard_output.find("PC " + hex(pc) + "\n"), std::string::npos);
    EXPECT_EQ(listed_words(second.standard_output)[0x40008000], 0x5A000000u + static_cast<std::uint32_t>(cycle));

    const ProcessResult third = batch("HALT\nCONTINUE\n", true);
    ASSERT_EQ(third.exit_status, 0) << third.standard_error;
    ASSERT_EQ(dump_of(third.standard_output), dump) << "the memory accesses changed the program's registers";
  }
  EXPECT_GE(stops.size(), 4u);
  finish_and_check_results();
}

TEST_P(CountProgramUnderHalts, OpenOcdReadsThePcQuilloxLeftAndQuilloxTheOneOpenOcdResumedAt) {
  const std::string openocd = find_on_path("openocd");
  if (openocd.empty()) GTEST_SKIP() << "openocd is not installed";
  auto run_openocd = [&](const std::vector<std::string>& commands) {
    // OpenOCD's default halt: watchpoint 0 on any fetch, like quillox's.
    std::vector<std::string> argv = {openocd};
    for (const std::string& command :
         {std::string("adapter driver remote_bitbang"), std::string("remote_bitbang host 127.0.0.1"),
          "remote_bitbang port " + port_, std::string("transport select jtag"),
          std::string("jtag newtap chip cpu -irlen 4 -expected-id 0x3f0f0f0f"),
          std::string("target create chip.cpu arm7tdmi -chain-position chip.cpu"), std::string("init")})
      argv.insert(argv.end(), {"-c", command});
    for (const std::string& command : commands) argv.insert(argv.end(), {"-c", command});
    argv.insert(argv.end(), {"-c", "shutdown"});
    const ProcessResult result = run_process(argv);
    return result.standard_error + result.standard_output;
  };
  auto openocd_pc = [](const std::string& text) {
    std::smatch match;
    return std::regex_search(text, match, std::regex("(^|\\n)pc \\(/32\\): 0x([0-9a-f]{8})"))
               ? static_cast<std::uint32_t>(std::stoul(match[2], nullptr, 16))
               : 0xFFFFFFFF;
  };
  const std::string state = GetParam() == "thumb" ? "Thumb" : "ARM";
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // quillox halts the running program and leaves it halted; OpenOCD attaches.
    const std::uint32_t pc = halt_running_program().at("PC");
    std::string text = run_openocd({"reg pc", "resume"});
    EXPECT_NE(text.find("target halted in " + state + " state"), std::string::npos) << text;
    EXPECT_EQ(hex(openocd_pc(text)), hex(pc)) << text;
    // OpenOCD halts the program, reads the PC and resumes; quillox halts it next.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    text = run_openocd({"halt", "reg pc", "resume"});
    EXPECT_EQ(hex(openocd_pc(text)), hex(board_stop())) << text;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    halt_running_program();
    ASSERT_EQ(batch("HALT\nCONTINUE\n").exit_status, 0);
  }
  finish_and_check_results();
}

INSTANTIATE_TEST_SUITE_P(ArmAndThumb, CountProgramUnderHalts, ::testing::Values("arm", "thumb"),
                         [](const ::testing::TestParamInfo<std::string>& param_info) { return param_info.param; });

}  // namespace quillox
