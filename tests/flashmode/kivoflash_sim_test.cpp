// KIVOFLASH run as a user runs it, against quillox-sim's flash-programming chains.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/sim_session.h"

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
