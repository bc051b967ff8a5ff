// LOAD, SAVE and FLASH run as a user runs them: build/quillox against
// build/quillox-sim (RAM 64 KiB at 0x40000000, flash 256 KiB at 0), and OpenOCD
// on the same simulated board. FLASH through the real agent is checked in
// tests/agent/flash_agent_e2e_test.cpp.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/sim_session.h"

namespace quillox {

namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

// What a command showed on the standard output: its lines without the scan trace.
Lines shown(const ProcessResult& result) {
  Lines lines;
  std::istringstream in(result.standard_output);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("scan in ") || line.find_first_not_of("01 ") == std::string::npos) continue;
    lines.push_back(line);
  }
  return lines;
}

std::string random_bytes(std::size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(count, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
  return bytes;
}

std::string bytes_of(std::initializer_list<std::uint32_t> words) {
  std::string bytes;
  for (std::uint32_t word : words) {
    for (int b = 0; b < 4; ++b) bytes += static_cast<char>((word >> (8 * b)) & 0xFF);
  }
  return bytes;
}

ProcessOptions bounded(std::string standard_input = {}) {
  ProcessOptions options;
  options.timeout_seconds = 30;
  options.standard_input = std::move(standard_input);
  return options;
}

}  // namespace

class DataOnSimulator : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim.ready());
    ASSERT_EQ(run({"HALT"}).exit_status, 0);  // memory is reached only through a halted core
  }
  ProcessResult run(const std::vector<std::string>& words, const std::string& standard_input = {}) {
    return sim.quillox(words, bounded(standard_input));
  }
  ProcessResult batch(const std::string& text) {
    sim.write_file("run.txt", text);
    return run({"BATCH", "run.txt"});
  }

  SimSession sim;
};

TEST_F(DataOnSimulator, SavedValuesAreListedByALaterRun) {
  ASSERT_EQ(run({"SAVE", "0x40000000", "1", "2", "0xDEADBEEF"}).exit_status, 0);
  const ProcessResult listing = run({"LOAD", "0x40000000", "13", "STDOUT"});
  EXPECT_EQ(listing.exit_status, 0);
  EXPECT_EQ(shown(listing), (Lines{"0x40000000 0x00000001", "0x40000004 0x00000002", "0x40000008 0xDEADBEEF",
                                   "0x4000000C 0x00000000"}));

  // A bad value stops the command before anything of it is written.
  const ProcessResult bad = run({"SAVE", "0x40000000", "5", "bogus"});
  EXPECT_EQ(bad.exit_status, 255);
  EXPECT_EQ(bad.standard_error, "Unknown register bogus\n");
  EXPECT_EQ(shown(run({"LOAD", "0x40000000", "4", "STDOUT"})), Lines{"0x40000000 0x00000001"});
}

TEST_F(DataOnSimulator, AnOddLinkRegisterDoesNotMisplaceMemoryAccesses) {
  // The stopped program's LR is odd, as after a Thumb BL; it reaches the core
  // with the write-back at exit, and the next run's accesses must not care.
  ASSERT_EQ(batch("HALT\nSAVE LR 0x40000001\n").exit_status, 0);
  const ProcessResult access = batch("HALT\nSAVE 0x40000010 0x11223344\nLOAD 0x40000010 4 STDOUT\nLOAD LR 1 STDOUT\n");
  EXPECT_EQ(access.exit_status, 0);
  EXPECT_EQ(shown(access), (Lines{"0x40000010 0x11223344", "LR 0x40000001"}));
}

TEST_F(DataOnSimulator, ComparisonsSetTheFlagThatOnerrFollows) {
  sim.write_file("ref.bin", bytes_of({0x11, 0x22, 0x33}));
  sim.write_file("bad.bin", bytes_of({0x11, 0x23}));
  const ProcessResult result = batch(
      "HALT\n"
      "SAVE 0x40000000 0x11 0x22 0x33\n"
      "LOAD 0x40000000 12 ./dump.bin 0x11 0x22 0x33\n"
      "ONERR wrong1\n"
      "NOTE values-agree\n"
      "wrong1: LOAD 0x40000000 12 STDOUT ./ref.bin\n"
      "ONERR wrong2\n"
      "NOTE file-agrees\n"
      "wrong2: LOAD 0x40000000 12 ./dump2.bin ./bad.bin\n"
      "ONERR caught1\n"
      "NOTE file-mismatch-missed\n"
      "caught1: NOTE file-mismatch-caught\n"
      "LOAD 0x40000000 8 STDOUT 0x11 0x99\n"
      "ONERR caught2\n"
      "NOTE value-mismatch-missed\n"
      "QUIT\n"
      "caught2: NOTE value-mismatch-caught\n");
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.standard_error, "values-agree \nfile-agrees \nfile-mismatch-caught \nvalue-mismatch-caught \n");
  EXPECT_EQ(shown(result), (Lines{"0x40000000 0x00000011", "0x40000004 0x00000022", "0x40000008 0x00000033",
                                  "0x40000000 0x00000011", "0x40000004 0x00000022"}));
  EXPECT_EQ(sim.read_file("dump.bin"), bytes_of({0x11, 0x22, 0x33}));
  EXPECT_EQ(sim.read_file("dump2.bin"), bytes_of({0x11, 0x22}));  // ends at the mismatching word

  const ProcessResult verbose = run({"-v", "LOAD", "0x40000000", "8", "STDOUT", "./bad.bin"});
  EXPECT_EQ(verbose.exit_status, 2);  // the command ended, the comparison failed
  EXPECT_NE(verbose.standard_error.find("0x40000004 0x00000022 - expected 0x00000023\n"), std::string::npos);
}

TEST_F(DataOnSimulator, TheHundredAndTwoByteBinaryLandsWhole) {
  const std::string image = random_bytes(102, 1);
  sim.write_file("agent.bin", image);
  ASSERT_EQ(run({"SAVE", "0x40001064", "0xCCDDEEFF"}).exit_status, 0);
  ASSERT_EQ(run({"SAVE", "0x40001000", "./agent.bin", "7"}).exit_status, 0);
  ASSERT_EQ(run({"LOAD", "0x40001000", "108", "./back.bin"}).exit_status, 0);
  EXPECT_EQ(sim.read_file("back.bin"), image + "\xDD\xCC" + bytes_of({7}));
}

TEST_F(DataOnSimulator, HexFilesFromStandardToolsLandAboveSixtyFourKiB) {
  const std::string objcopy = find_on_path("arm-none-eabi-objcopy");
  const std::string srec_cat = find_on_path("srec_cat");
  if (objcopy.empty() || srec_cat.empty()) GTEST_SKIP() << "arm-none-eabi-objcopy or srec_cat not installed";
  const std::string image = random_bytes(600, 2);
  sim.write_file("image.bin", image);
  const fs::path dir = sim.directory();
  ASSERT_EQ(run_process({objcopy, "-I", "binary", "-O", "ihex", "--change-addresses", "0x40002000",
                         (dir / "image.bin").string(), (dir / "objcopy.hex").string()})
                .exit_status,
            0);
  ASSERT_EQ(run_process({srec_cat, (dir / "image.bin").string(), "-binary", "-offset", "0x40004000", "-o",
                         (dir / "srec.hex").string(), "-intel"})
                .exit_status,
            0);
  ASSERT_NE(sim.read_file("objcopy.hex").find(":020000044000"), std::string::npos);  // a type-4 record

  for (const auto& [file, address] :
       {std::pair{"./objcopy.hex", "0x40002000"}, std::pair{"./srec.hex", "0x40004000"}}) {
    SCOPED_TRACE(file);
    ASSERT_EQ(run({"SAVE", "0", file}).exit_status, 0);
    ASSERT_EQ(run({"LOAD", address, "600", "./back.bin"}).exit_status, 0);
    EXPECT_EQ(sim.read_file("back.bin"), image);
  }

  // One damaged record after good ones: nothing of the file is written.
  std::string damaged = sim.read_file("srec.hex");
  ASSERT_EQ(run({"SAVE", "0x40004000", "0", "0", "0", "0"}).exit_status, 0);
  std::size_t line5 = 0;
  for (int line = 1; line < 5; ++line) line5 = damaged.find('\n', line5) + 1;
  damaged[line5 + 9] = damaged[line5 + 9] == '0' ? '1' : '0';  // a data digit: the checksum no longer fits
  sim.write_file("damaged.hex", damaged);
  const ProcessResult refused = run({"SAVE", "0", "./damaged.hex"});
  EXPECT_EQ(refused.exit_status, 255);
  EXPECT_TRUE(refused.standard_error.starts_with("./damaged.hex(5): damaged HEX record (checksum 0x"))
      << refused.standard_error;
  EXPECT_TRUE(refused.standard_error.ends_with("), nothing written\n")) << refused.standard_error;
  EXPECT_EQ(shown(run({"LOAD", "0x40004000", "8", "STDOUT"})),
            (Lines{"0x40004000 0x00000000", "0x40004004 0x00000000"}));
}

namespace {

// An ELF32 ARM file with one program header per (physical address, bytes) pair:
// PT_LOAD each, the virtual addresses elsewhere (a debugger loads at the physical).
std::string arm_elf(const std::vector<std::pair<std::uint32_t, std::string>>& segments) {
  auto put32 = [](std::string& b, std::size_t at, std::uint32_t v) {
    for (unsigned i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
  };
  std::string b(52 + 32 * segments.size(), '\0');
  b.replace(0, 7,
            "\x7f"
            "ELF\x01\x01\x01");
  b[16] = 2, b[18] = 40, b[42] = 32, b[44] = static_cast<char>(segments.size());
  put32(b, 28, 52);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const std::size_t h = 52 + 32 * i;
    const auto size = static_cast<std::uint32_t>(segments[i].second.size());
    put32(b, h, 1);
    put32(b, h + 4, static_cast<std::uint32_t>(b.size()));
    put32(b, h + 8, 0x00100000 + 0x100 * static_cast<std::uint32_t>(i));
    put32(b, h + 12, segments[i].first);
    put32(b, h + 16, size);
    put32(b, h + 20, size + 16);  // zero-initialised data after it: not in the file, not written
    b += segments[i].second;
  }
  return b;
}

}  // namespace

TEST_F(DataOnSimulator, AnElfFilesSegmentsGoToTheirPhysicalAddresses) {
  ASSERT_EQ(run({"SAVE", "0x40001000", "0", "0", "0", "0", "0", "0", "0"}).exit_status, 0);
  sim.write_file("prog.elf",
                 arm_elf({{0x40001000, bytes_of({0x11111111, 0x22222222})}, {0x40001014, bytes_of({0x33333333})}}));
  const ProcessResult saved = run({"SAVE", "0", "./prog.elf"});
  EXPECT_EQ(saved.exit_status, 0);
  EXPECT_EQ(saved.standard_error, "");
  EXPECT_EQ(shown(run({"LOAD", "0x40001000", "28", "STDOUT"})),
            (Lines{"0x40001000 0x11111111", "0x40001004 0x22222222", "0x40001008 0x00000000", "0x4000100C 0x00000000",
                   "0x40001010 0x00000000", "0x40001014 0x33333333", "0x40001018 0x00000000"}));
}

TEST_F(DataOnSimulator, StandardInputAndRegistersAsSourcesAndDestinations) {
  // Registers set in a run that halted the core reach the core at its end.
  sim.write_file("run.txt", "HALT\nSAVE STDIN\n");
  const ProcessResult saved =
      sim.quillox({"BATCH", "run.txt"}, bounded("0x40000300 5\n; a comment\n\nR1 9\nR2 0x40000300\n"));
  EXPECT_EQ(saved.exit_status, 0);
  EXPECT_EQ(saved.standard_error, "");

  const ProcessResult listed = batch(
      "HALT\n"
      "LOAD R1 4 STDOUT\n"
      "LOAD r2 4 STDOUT\n"
      "LOAD 0x40000300 4 STDOUT\n"
      "SAVE 0x40000304 R1 r2\n"
      "LOAD 0x40000304 8 STDOUT\n");
  EXPECT_EQ(listed.exit_status, 0);
  EXPECT_EQ(shown(listed), (Lines{"R1 0x00000009", "r2 0x40000300", "0x40000300 0x00000005", "0x40000304 0x00000009",
                                  "0x40000308 0x40000300"}));
}

TEST(FlashOnSimulator, WithoutAnAgentTheCommandTimesOut) {
  SimSession sim;
  ASSERT_TRUE(sim.ready());
  const ProcessResult result = sim.quillox({"FLASH", "0"}, bounded());
  EXPECT_EQ(result.exit_status, 255);
  // The command word waits in the comms data register; the next is not taken.
  EXPECT_EQ(result.standard_error,
            "ERROR: The flash agent did not take word 2 of 2 (0x00000000) within the comms channel time-out; the "
            "exchange is left unfinished\n");
}

TEST_F(DataOnSimulator, OpenOcdReadsWhatQuilloxSavedAndTheOtherWayRound) {
  const std::string openocd_path = find_on_path("openocd");
  if (openocd_path.empty()) GTEST_SKIP() << "openocd not installed";
  sim.write_file("block.bin", bytes_of({0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xBB}));
  ASSERT_EQ(run({"SAVE", "0x40000000", "./block.bin", "0x12345678", "0xCAFEF00D"}).exit_status, 0);

  // OpenOCD reads words into R1 upwards and leaves them there, R14 included
  // when it reads more than twelve (an odd R14 is covered by its own test).
  const std::string port = sim.adapter().substr(sim.adapter().rfind(':') + 1);
  std::vector<std::string> argv = {openocd_path};
  for (const std::string& command :
       {std::string("adapter driver remote_bitbang"), std::string("remote_bitbang host 127.0.0.1"),
        "remote_bitbang port " + port, std::string("transport select jtag"),
        std::string("jtag newtap chip cpu -irlen 4 -expected-id 0x3f0f0f0f"),
        std::string("target create chip.cpu arm7tdmi -chain-position chip.cpu"), std::string("init"),
        std::string("arm7_9 dbgrq enable"), std::string("halt"), std::string("mdw 0x40000000 12"),
        std::string("mdw 0x40000030 2"), std::string("mww 0x40000100 0xa5a5a5a5"),
        std::string("mww 0x40000104 0x0badf00d"), std::string("shutdown")}) {
    argv.insert(argv.end(), {"-c", command});
  }
  ProcessOptions options;
  options.timeout_seconds = 60;
  const ProcessResult openocd = run_process(argv, options);
  const std::string text = openocd.standard_output + openocd.standard_error;
  EXPECT_NE(text.find("0x40000000: 000000b0 000000b1 000000b2 000000b3 000000b4 000000b5 000000b6 000000b7"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("0x40000020: 000000b8 000000b9 000000ba 000000bb \n"), std::string::npos) << text;
  EXPECT_NE(text.find("0x40000030: 12345678 cafef00d \n"), std::string::npos) << text;

  const ProcessResult listed = batch("HALT\nLOAD 0x40000100 8 STDOUT\n");
  EXPECT_EQ(listed.exit_status, 0);
  EXPECT_EQ(shown(listed), (Lines{"0x40000100 0xA5A5A5A5", "0x40000104 0x0BADF00D"}));
}

// A LOAD that cannot read the memory (the core never stops for the access)
// fails, and the dump an earlier run left keeps its bytes.
TEST(LoadOnSimulator, AFailedLoadLeavesAnEarlierDumpAsItWas) {
  SimSession sim({"--never-halt"});
  ASSERT_TRUE(sim.ready());
  sim.write_file("dump.bin", "an earlier dump");
  const ProcessResult result = sim.quillox({"LOAD", "0x40000000", "64", "./dump.bin"}, bounded());
  EXPECT_EQ(result.exit_status, 255);
  EXPECT_EQ(sim.read_file("dump.bin"), "an earlier dump");
  EXPECT_FALSE(fs::exists(sim.directory() / "dump.bin.part"));
}

#ifndef _WIN32
// Words read from the board that cannot be stored are output lost: said once,
// the batch goes on, and the run is no success.
TEST_F(DataOnSimulator, ALoadIntoAFullDiskIsSaidAndEndsWithStatusTwo) {
  const ProcessResult result = batch("LOAD 0x40000000 64 /dev/full\nNOTE listed\n");
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(result.standard_error, "Failed to write /dev/full (No space left on device)\nlisted \n");
}
#endif

}  // namespace quillox
