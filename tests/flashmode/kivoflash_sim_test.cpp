// KIVOFLASH run as a user runs it, against quillox-sim's flash-programming chains.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/sim_session.h"

namespace quillox {

namespace {

constexpr std::size_t kReadBackBytes = 261888;

std::string random_bytes(std::size_t count) {
  std::mt19937 generator(1234);
  std::string bytes(count, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
  return bytes;
}

}  // namespace

TEST(KivoflashOnSimulator, ProgramThenReadBackThenErase) {
  SimSession sim;
  ASSERT_TRUE(sim.ready());
  // 1000 bytes: four pages, the last one partly filled.
  const std::string image = random_bytes(1000);
  sim.write_file("image.bin", image);

  ProcessResult write = sim.quillox({"KIVOFLASH", "-w", "image.bin"});
  EXPECT_EQ(write.exit_status, 0) << write.standard_error;
  EXPECT_NE(write.standard_output.find("---------entering flash mode-----------\n"), std::string::npos);

  ProcessResult read = sim.quillox({"KIVOFLASH", "-r"});
  EXPECT_EQ(read.exit_status, 0) << read.standard_error;
  const std::string dump = sim.read_file("bin");
  ASSERT_EQ(dump.size(), kReadBackBytes);
  EXPECT_EQ(dump.substr(0, image.size()), image);
  EXPECT_EQ(dump.find_first_not_of('\xFF', image.size()), std::string::npos);

  ASSERT_EQ(sim.quillox({"KIVOFLASH", "-e"}).exit_status, 0);
  ASSERT_EQ(sim.quillox({"KIVOFLASH", "-r"}).exit_status, 0);
  const std::string erased = sim.read_file("bin");
  ASSERT_EQ(erased.size(), kReadBackBytes);
  EXPECT_EQ(erased.find_first_not_of('\xFF'), std::string::npos);
}

TEST(KivoflashOnSimulator, UnreadableImageLeavesTheFlashAlone) {
  SimSession sim;
  ASSERT_TRUE(sim.ready());
  sim.write_file("image.bin", std::string(16, '\x11'));
  ASSERT_EQ(sim.quillox({"KIVOFLASH", "-w", "image.bin"}).exit_status, 0);

  ProcessResult missing = sim.quillox({"KIVOFLASH", "-w", "missing.bin"});
  EXPECT_EQ(missing.exit_status, 255);
  EXPECT_EQ(missing.standard_error, "Failed to read missing.bin\n");
  EXPECT_EQ(missing.standard_output, "");

  ASSERT_EQ(sim.quillox({"KIVOFLASH", "-r"}).exit_status, 0);
  EXPECT_EQ(sim.read_file("bin").substr(0, 16), std::string(16, '\x11'));
}

// The progress line is for a person at a terminal: under script(1) the
// standard error stream is a pseudo-terminal and shows it, updated in place and
// wiped at the end; redirected, the run's output is exactly as it always was.
TEST(KivoflashOnSimulator, ProgressLineOnlyOnATerminal) {
  SimSession sim;
  ASSERT_TRUE(sim.ready());
  sim.write_file("image.bin", random_bytes(64 * 1024));
  struct Form {
    std::vector<std::string> words;
    std::string first_line;
    long least_returns;  // line starts: drawn, redrawn every quarter second, wiped
  };
  // Neither waits for a TDO answer it does not need, so either may be over in
  // less than a second: drawn and wiped, with few redraws or none between.
  for (const Form& form : {Form{{"KIVOFLASH", "-w", "image.bin"}, "\rProgramming flash: 16/65536 bytes, ", 2},
                           Form{{"KIVOFLASH", "-r"}, "\rReading flash: 0/261888 bytes, ", 2}}) {
    ProcessResult plain = sim.quillox(form.words);
    ASSERT_EQ(plain.exit_status, 0);
    EXPECT_EQ(plain.standard_error, "");
    const std::string plain_log = sim.read_file("log.txt");
    const std::string plain_dump = sim.read_file("bin");

    // The trace goes to a file; only the standard error stream stays on the terminal.
    std::string command = build_directory() + "/quillox -a " + sim.adapter();
    for (const std::string& word : form.words) command += " " + word;
    ProcessOptions options;
    options.working_directory = sim.directory().string();
    ProcessResult terminal = run_process({"/usr/bin/script", "-qec", command + " >trace.txt", "/dev/null"}, options);
    ASSERT_EQ(terminal.exit_status, 0) << terminal.standard_error;
    const std::string& shown = terminal.standard_output;
    EXPECT_EQ(shown.rfind(form.first_line, 0), 0u) << shown.substr(0, 80);
    EXPECT_GE(std::count(shown.begin(), shown.end(), '\r'), form.least_returns);  // redrawn in place
    EXPECT_EQ(shown.find('\n'), std::string::npos);
    // Wiped: the last thing shown is a line of spaces and the cursor at its start.
    const std::size_t wipe = shown.find_last_not_of(" \r");
    ASSERT_NE(wipe, std::string::npos);
    EXPECT_GT(shown.size() - wipe, 40u);
    EXPECT_EQ(shown.back(), '\r');

    EXPECT_EQ(sim.read_file("trace.txt"), plain.standard_output);
    EXPECT_EQ(sim.read_file("log.txt"), plain_log);
    EXPECT_EQ(sim.read_file("bin"), plain_dump);
  }
}

// KIVOFLASH stops the core with a debug request, which EmbeddedICE keeps
// through a system reset. Cleared at the end of the command, a RESET runs the
// program just written to the internal flash: the checksum program, linked to
// run from address 0, stores its results and its done word in RAM.
TEST(KivoflashOnSimulator, AfterKivoflashAResetRunsTheProgramInTheFlash) {
  for (const std::string state : {"arm", "thumb"}) {
    SCOPED_TRACE(state);
    const std::string image = build_directory() + "/tests/programs/checksum_flash_" + state + ".bin";
    if (!std::filesystem::exists(image)) GTEST_SKIP() << image << " was not built (no arm-none-eabi-gcc)";
    SimSession sim({}, SimCore::kRunning);
    ASSERT_TRUE(sim.ready());
    std::filesystem::copy_file(image, sim.directory() / "checksum.bin");

    const ProcessResult written = sim.quillox({"KIVOFLASH", "-w", "./checksum.bin"});
    ASSERT_EQ(written.exit_status, 0) << written.standard_error;
    ASSERT_EQ(sim.quillox({"RESET"}).exit_status, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(sim.quillox({"HALT"}).exit_status, 0);
    const ProcessResult results = sim.quillox({"LOAD", "0x40000000", "16", "STDOUT"});
    // The listing's lines sit between the scan trace's.
    for (const char* line : {"\n0x40000000 0x600DC0DE\n", "\n0x40000004 0x00000000\n", "\n0x40000008 0xCBF43926\n",
                             "\n0x4000000C 0x11E60398\n"}) {
      EXPECT_NE(results.standard_output.find(line), std::string::npos) << line;
    }
  }
}

}  // namespace quillox
