// Whole-program checks of the run-control commands: build/quillox run as a user
// runs it against build/quillox-sim (a simulated ARM7TDMI over remote_bitbang),
// and OpenOCD on the same simulated board.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"

namespace quillox {

namespace fs = std::filesystem;

namespace {

// The dump of a freshly reset simulated core (registers 0, PC 0, CPSR 0xD3).
std::string reset_core_dump() {
  std::string dump = "; ARM DBG\n";
  const char* names[] = {"R0", "R1", "R2",  "R3",  "R4",  "R5", "R6", "R7",
                         "R8", "R9", "R10", "R11", "R12", "SP", "LR", "PC"};
  for (const char* name : names) dump += std::string(name) + " 0x00000000\n";
  return dump + "CPSR 0x000000D3 ; ----" + std::string(20, '-') + "IF- SUPERVISOR\n";
}

// The register dump in quillox's standard output (between the trace of HALT and
// the trace of the write-back at exit), from its state line to its CPSR line.
std::string dump_of(const std::string& standard_output) {
  const std::regex dump("; (ARM|THUMB) (DBG|RUN)\\n(.*\\n)*?CPSR [^\\n]*\\n");
  std::smatch match;
  return std::regex_search(standard_output, match, dump) ? match.str() : std::string();
}

// "NAME 0x........" lines of a dump.
std::map<std::string, std::uint32_t> registers_of(const std::string& dump) {
  std::map<std::string, std::uint32_t> registers;
  const std::regex line("^(R[0-9]+|SP|LR|PC|CPSR) 0x([0-9A-F]{8})");
  std::istringstream in(dump);
  for (std::string text; std::getline(in, text);) {
    std::smatch match;
    if (std::regex_search(text, match, line))
      registers[match[1]] = static_cast<std::uint32_t>(std::stoul(match[2], nullptr, 16));
  }
  return registers;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// The ICE write that arms watchpoint 0 (0x100 into register 12), as traced.
const char* const kArmingScan = "scan in data:\n00000000 10000000 00000000 00000000 001101\n";
// One debug status read naming register 1.
const char* const kStatusReadScan = "scan in data:\n00000000 00000000 00000000 00000000 100000\n";

}  // namespace

class RunControlOnSimulator : public ::testing::Test {
 protected:
  void SetUp() override { start_simulator({}); }
  void TearDown() override {
    simulator_.reset();
    if (!directory_.empty()) fs::remove_all(directory_);
  }

  void start_simulator(const std::vector<std::string>& options) {
    std::vector<std::string> argv = {build_directory() + "/quillox-sim", "--port", "0", "--still"};
    argv.insert(argv.end(), options.begin(), options.end());
    simulator_.reset();
    simulator_ = std::make_unique<BackgroundProcess>(argv);
    port_ = simulator_->read_line();
    ASSERT_FALSE(port_.empty()) << "quillox-sim announced no port";
  }

  // quillox with the simulator as its adapter, run in a scratch directory.
  ProcessResult quillox(const std::vector<std::string>& words) {
    std::vector<std::string> argv = {build_directory() + "/quillox", "-a", "tcp:127.0.0.1:" + port_};
    argv.insert(argv.end(), words.begin(), words.end());
    ProcessOptions options;
    options.working_directory = scratch_directory().string();
    return run_process(argv, options);
  }

  const fs::path& scratch_directory() {
    if (directory_.empty()) {
      directory_ = fs::temp_directory_path() / ("quillox-run-control-" + std::to_string(getpid()) + "-" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
      fs::create_directories(directory_);
    }
    return directory_;
  }

  void write_file(const std::string& name, const std::string& text) {
    std::ofstream(scratch_directory() / name, std::ios::binary) << text;
  }

  // OpenOCD's arm7tdmi target on the simulator, halting through DBGRQ; the
  // commands run after init, then OpenOCD shuts down (a halted core stays halted).
  ProcessResult openocd(const std::vector<std::string>& commands) {
    std::vector<std::string> argv = {openocd_path_};
    for (const std::string& command :
         {std::string("adapter driver remote_bitbang"), std::string("remote_bitbang host 127.0.0.1"),
          "remote_bitbang port " + port_, std::string("transport select jtag"),
          std::string("jtag newtap chip cpu -irlen 4 -expected-id 0x3f0f0f0f"),
          std::string("target create chip.cpu arm7tdmi -chain-position chip.cpu"), std::string("init"),
          std::string("arm7_9 dbgrq enable")}) {
      argv.insert(argv.end(), {"-c", command});
    }
    for (const std::string& command : commands) argv.insert(argv.end(), {"-c", command});
    argv.insert(argv.end(), {"-c", "shutdown"});
    return run_process(argv);
  }

  // The value OpenOCD printed for "reg NAME" (its output goes to the error stream).
  static long openocd_register(const ProcessResult& result, const std::string& name) {
    std::smatch match;
    const std::string text = result.standard_error + result.standard_output;
    if (!std::regex_search(text, match, std::regex("(^|\\n)" + name + " \\(/32\\): 0x([0-9a-f]{8})"))) return -1;
    return static_cast<long>(std::stoul(match[2], nullptr, 16));
  }

  std::unique_ptr<BackgroundProcess> simulator_;
  std::string port_;
  fs::path directory_;
  std::string openocd_path_ = find_on_path("openocd");
};

TEST_F(RunControlOnSimulator, DeviceReadsTheIdCode) {
  const ProcessResult verbose = quillox({"-v", "DEVICE"});
  EXPECT_EQ(verbose.exit_status, 0);
  EXPECT_NE(verbose.standard_error.find("Target ID = 3F0F0F0F\n"), std::string::npos) << verbose.standard_error;

  EXPECT_EQ(quillox({"DEVICE", "0x3F0F0F0F"}).exit_status, 0);
  const ProcessResult unknown = quillox({"DEVICE", "nosuch"});
  EXPECT_EQ(unknown.exit_status, 255);
  EXPECT_EQ(unknown.standard_error, "Unknown register nosuch\n");
  EXPECT_EQ(unknown.standard_output, "");  // nothing was scanned
}

TEST_F(RunControlOnSimulator, HaltDumpsTheRegistersAndALaterRunFindsTheSameHaltedCore) {
  const ProcessResult first = quillox({"-v", "HALT"});
  ASSERT_EQ(first.exit_status, 0) << first.standard_error;
  EXPECT_EQ(dump_of(first.standard_output), reset_core_dump());
  EXPECT_NE(first.standard_output.find(kArmingScan), std::string::npos);

  // The core stayed halted, and the write-back at exit put back the R0 that
  // reading the CPSR had overwritten: a later run reads the same registers.
  const ProcessResult second = quillox({"-v", "HALT"});
  ASSERT_EQ(second.exit_status, 0) << second.standard_error;
  EXPECT_EQ(dump_of(second.standard_output), reset_core_dump());
  // Each run starts with the core taken to be running, arms the watchpoint and
  // finds debug state at the first status read.
  EXPECT_EQ(count_of(second.standard_output, kStatusReadScan), 1u);
  EXPECT_EQ(count_of(second.standard_output, kArmingScan), 1u);
}

TEST_F(RunControlOnSimulator, ContinueAtAnAddressThenHaltShowsThatPc) {
  ASSERT_EQ(quillox({"HALT"}).exit_status, 0);
  const ProcessResult resumed = quillox({"CONTINUE", "0x40000000"});
  EXPECT_EQ(resumed.exit_status, 0) << resumed.standard_error;
  EXPECT_TRUE(resumed.standard_output.ends_with("scan in instruction:  0010\n"));  // RESTART
  const ProcessResult halted = quillox({"-v", "HALT"});
  ASSERT_EQ(halted.exit_status, 0);
  EXPECT_EQ(registers_of(dump_of(halted.standard_output))["PC"], 0x40000000u) << dump_of(halted.standard_output);
}

TEST_F(RunControlOnSimulator, ContinueInABatchKeepsTheOtherRegisters) {
  write_file("run.txt", "HALT\nCONTINUE 0x40000100\nHALT\nCONTINUE PC\n");
  const ProcessResult batch = quillox({"BATCH", "run.txt"});
  EXPECT_EQ(batch.exit_status, 0) << batch.standard_error;
  const ProcessResult halted = quillox({"-v", "HALT"});
  std::map<std::string, std::uint32_t> registers = registers_of(dump_of(halted.standard_output));
  EXPECT_EQ(registers["PC"], 0x40000100u);
  EXPECT_EQ(registers["CPSR"], 0xD3u);
  EXPECT_EQ(registers["R0"], 0u);
}

TEST_F(RunControlOnSimulator, ResetWaitsAndTheNextHaltHaltsAfresh) {
  ASSERT_EQ(quillox({"HALT"}).exit_status, 0);
  ASSERT_EQ(quillox({"CONTINUE", "0x40000000"}).exit_status, 0);

  const auto start = std::chrono::steady_clock::now();
  const ProcessResult reset = quillox({"RESET"});
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(reset.exit_status, 0);
  EXPECT_GE(elapsed, std::chrono::milliseconds(350));

  // The reset core runs from 0 again; HALT arms the watchpoint and stops it there.
  const ProcessResult halted = quillox({"-v", "HALT"});
  ASSERT_EQ(halted.exit_status, 0);
  EXPECT_NE(halted.standard_output.find(kArmingScan), std::string::npos);
  EXPECT_EQ(dump_of(halted.standard_output), reset_core_dump());

  const auto start_pulse = std::chrono::steady_clock::now();
  EXPECT_EQ(quillox({"RESET", "1"}).exit_status, 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start_pulse, std::chrono::milliseconds(250));
}

// A board that says to connect under reset: the run holds the system in reset,
// arms the halt and lets go, so the core stops at the reset vector before it
// runs anything, whatever it was doing; without it the core runs on.
TEST_F(RunControlOnSimulator, ABoardThatConnectsUnderResetStopsTheCoreAtTheResetVector) {
  const std::string board =
      "name = \"held\"\n"
      "[[jtag.tap]]\nname = \"arm7\"\nir_length = 4\nidcode = 0x3F0F0F0F\narm7tdmi = true\n"
      "[[region]]\nname = \"ram\"\nstart = 0x40000000\nsize = 0x10000\nkind = \"ram\"\n"
      "[work_area]\naddress = 0x40000000\nsize = 0x10000\n"
      "[reset]\nsrst = true\ntrst = true\nsrst_pulse_ms = 10\nsrst_delay_ms = 10\nconnect_under_reset = ";
  write_file("held.toml", board + "true\n");
  write_file("free.toml", board + "false\n");
  ASSERT_EQ(quillox({"HALT"}).exit_status, 0);
  ASSERT_EQ(quillox({"CONTINUE", "0x40000000"}).exit_status, 0);

  const ProcessResult running = quillox({"-b", "./free.toml", "LOAD", "R15"});
  EXPECT_NE(running.exit_status, 0);
  EXPECT_NE(running.standard_error.find("needs a halted core"), std::string::npos) << running.standard_error;

  // RESET on a board with nTRST wired resets the system too.
  EXPECT_EQ(quillox({"-b", "./free.toml", "RESET"}).exit_status, 0);
  EXPECT_EQ(dump_of(quillox({"-v", "HALT"}).standard_output), reset_core_dump());
  ASSERT_EQ(quillox({"CONTINUE", "0x40000000"}).exit_status, 0);

  const ProcessResult held = quillox({"-v", "-b", "./held.toml", "LOAD", "R15"});
  EXPECT_EQ(held.exit_status, 0) << held.standard_error;
  EXPECT_NE(held.standard_error.find("Connected under reset: the core stopped at 0x00000000\n"), std::string::npos)
      << held.standard_error;
  // The core stays stopped there for the next run, as after HALT.
  EXPECT_EQ(dump_of(quillox({"-v", "HALT"}).standard_output), reset_core_dump());

  // Where nSRST resets the TAP too, the halt can only be armed after the
  // release: the core is stopped all the same, and the user is told it ran.
  write_file("pulls.toml", board + "true\nsrst_pulls_trst = true\n");
  ASSERT_EQ(quillox({"CONTINUE", "0x40000000"}).exit_status, 0);
  const ProcessResult pulled = quillox({"-v", "-b", "./pulls.toml", "LOAD", "R15"});
  EXPECT_EQ(pulled.exit_status, 0) << pulled.standard_error;
  EXPECT_NE(pulled.standard_error.find("(nSRST resets the TAP too, so it ran for a moment first)\n"), std::string::npos)
      << pulled.standard_error;
}

TEST_F(RunControlOnSimulator, HaltOnACoreThatNeverHaltsFails) {
  start_simulator({"--never-halt"});
  const ProcessResult halted = quillox({"-v", "HALT"});
  EXPECT_EQ(halted.exit_status, 255);
  EXPECT_TRUE(halted.standard_error.ends_with("ERROR: Halt failed.\n")) << halted.standard_error;
  EXPECT_EQ(count_of(halted.standard_output, kStatusReadScan), 256u);
  EXPECT_EQ(halted.standard_output.find("; ARM"), std::string::npos);  // no dump
}

TEST_F(RunControlOnSimulator, OpenOcdResumesWhereQuilloxLeftOffAndViceVersa) {
  if (openocd_path_.empty()) GTEST_SKIP() << "openocd is not installed";
  // quillox sets the PC and lets the core run; OpenOCD halts it there.
  write_file("run.txt", "HALT\nCONTINUE 0x40000200\n");
  ASSERT_EQ(quillox({"BATCH", "run.txt"}).exit_status, 0);
  const ProcessResult ocd = openocd({"halt", "reg pc", "reg cpsr", "reg r3 0x33333333", "resume 0x40000100"});
  EXPECT_EQ(openocd_register(ocd, "pc"), 0x40000200) << ocd.standard_error;
  EXPECT_EQ(openocd_register(ocd, "cpsr"), 0xD3) << ocd.standard_error;

  // OpenOCD set R3 and resumed at 0x40000100; quillox halts the core there.
  const ProcessResult halted = quillox({"-v", "HALT"});
  std::map<std::string, std::uint32_t> registers = registers_of(dump_of(halted.standard_output));
  EXPECT_EQ(registers["PC"], 0x40000100u);
  EXPECT_EQ(registers["R3"], 0x33333333u);
  EXPECT_EQ(registers["CPSR"], 0xD3u);
}

TEST_F(RunControlOnSimulator, OpenOcdAttachesToTheCoreQuilloxLeftHalted) {
  if (openocd_path_.empty()) GTEST_SKIP() << "openocd is not installed";
  write_file("run.txt", "HALT\nCONTINUE 0x40000300\n");
  ASSERT_EQ(quillox({"BATCH", "run.txt"}).exit_status, 0);
  const ProcessResult halted = quillox({"-v", "HALT"});
  const std::uint32_t pc = registers_of(dump_of(halted.standard_output))["PC"];
  ASSERT_EQ(pc, 0x40000300u);

  const ProcessResult ocd = openocd({"reg pc", "reg r3"});
  EXPECT_NE(ocd.standard_error.find("target halted in ARM state due to breakpoint"), std::string::npos)
      << ocd.standard_error;
  // OpenOCD did not request this halt (DBGRQ), so it takes it for a breakpoint
  // entry; quillox's write-back left the core as one.
  EXPECT_EQ(openocd_register(ocd, "pc"), static_cast<long>(pc)) << ocd.standard_error;
  EXPECT_EQ(openocd_register(ocd, "r3"), 0);
}

TEST_F(RunControlOnSimulator, ContinueToAnOddAddressOrWithTheTBitResumesInThumbState) {
  struct Case {
    std::string batch;
    std::uint32_t pc;
  };
  for (const Case& c : std::vector<Case>{{"HALT\nCONTINUE 0x40000101\n", 0x40000100},
                                         {"HALT\nSAVE CPSR 0xF3\nCONTINUE 0x40000202\n", 0x40000202}}) {
    SCOPED_TRACE(c.batch);
    write_file("run.txt", c.batch);
    ASSERT_EQ(quillox({"BATCH", "run.txt"}).exit_status, 0);
    // The board's core stands where it resumed, in Thumb state; a later run
    // halts it there, and the one after that finds it as the write-back left it.
    for (int run = 0; run < 2; ++run) {
      const ProcessResult halted = quillox({"-v", "HALT"});
      const std::string dump = dump_of(halted.standard_output);
      EXPECT_TRUE(dump.starts_with("; THUMB DBG\n")) << dump;
      std::map<std::string, std::uint32_t> registers = registers_of(dump);
      EXPECT_EQ(registers["PC"], c.pc);
      EXPECT_EQ(registers["CPSR"], 0xF3u);
      EXPECT_EQ(registers["R0"], 0u);
    }
  }
  // Back to ARM state: CONTINUE with the T bit cleared again.
  write_file("run.txt", "HALT\nSAVE CPSR 0xD3\nCONTINUE 0x40000300\n");
  ASSERT_EQ(quillox({"BATCH", "run.txt"}).exit_status, 0);
  const ProcessResult halted = quillox({"-v", "HALT"});
  EXPECT_TRUE(dump_of(halted.standard_output).starts_with("; ARM DBG\n"));
  EXPECT_EQ(registers_of(dump_of(halted.standard_output))["PC"], 0x40000300u);
}

TEST_F(RunControlOnSimulator, ContinueToAnArmAddressOffAWordIsRefused) {
  // CONTINUE needs a halted core; in a run of its own it reads the registers
  // an earlier run left (its CPSR says ARM or Thumb) before it looks at the address.
  ASSERT_EQ(quillox({"HALT"}).exit_status, 0);
  const ProcessResult refused = quillox({"CONTINUE", "0x40000002"});
  EXPECT_EQ(refused.exit_status, 255);
  EXPECT_EQ(refused.standard_error,
            "ERROR: Cannot continue at 0x40000002: ARM code needs an address that is a multiple of 4 (an odd "
            "address continues in Thumb state).\n");
  EXPECT_EQ(refused.standard_output.find("scan in instruction:  0010\n"), std::string::npos);  // no RESTART
}

}  // namespace quillox
