// The flash agent on the simulated board, run as a user runs it: build/quillox
// loads the agent's HEX into RAM with SAVE, starts it with CONTINUE and talks to
// it with FLASH, each command in a run of its own; LOAD reads the NOR flash
// (0x80000000, MX29LV160D bottom boot: 16K, 8K, 8K, 32K, 31 x 64K) through the
// halted core to check what the agent did.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/sim_session.h"

namespace quillox {

namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

constexpr const char* kAgentHex = QUILLOX_AGENT_HEX;
constexpr const char* kAgentBin = QUILLOX_AGENT_BIN;

std::string random_bytes(std::size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(count, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
  return bytes;
}

// The lines a run showed on the standard output, without the scan trace.
Lines shown(const ProcessResult& result) {
  Lines lines;
  std::istringstream in(result.standard_output);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("scan in ") || line.find_first_not_of("01 ") == std::string::npos) continue;
    lines.push_back(line);
  }
  return lines;
}

ProcessOptions bounded() {
  ProcessOptions options;
  options.timeout_seconds = 60;
  return options;
}

// A simulated board with the agent loaded from its HEX and running.
class AgentOnSimulator : public ::testing::Test {
 protected:
  explicit AgentOnSimulator(std::vector<std::string> sim_options = {}) : sim(sim_options, SimCore::kRunning) {}

  void SetUp() override {
    if (!fs::exists(kAgentHex)) GTEST_SKIP() << "the agent was not built (no arm-none-eabi-gcc)";
    ASSERT_TRUE(sim.ready());
    fs::copy_file(kAgentHex, sim.directory() / "agent.hex");
    const ProcessResult start = batch("HALT\nSAVE 0 ./agent.hex\nCONTINUE 0x40000000\n");
    ASSERT_EQ(start.exit_status, 0) << start.standard_error;
  }

  ProcessResult run(const std::vector<std::string>& words) { return sim.quillox(words, bounded()); }
  ProcessResult batch(const std::string& text) {
    sim.write_file("run.qlx", text);
    return run({"BATCH", "run.qlx"});
  }
  // FLASH's exit status, and whether its reply set the flag ONERR follows.
  struct Flashed {
    int exit_status;
    bool failed;
  };
  // A refusal is said in one line with the agent's status word and its meaning.
  Flashed flash(const std::string& operands) {
    const ProcessResult result =
        batch("FLASH " + operands + "\nONERR refused\nNOTE accepted\nQUIT\nrefused: NOTE refused\n");
    const bool refused = std::regex_match(
        result.standard_error, std::regex("FLASH erase( and write)? at 0x[0-9A-F]{8} \\+ 0x[0-9A-F]{8} refused or "
                                          "failed: agent status 0x0000000[1-9A] \\([a-z][^)]*\\)\nrefused \n"));
    EXPECT_TRUE(result.standard_error == "accepted \n" || refused || result.exit_status != 0) << result.standard_error;
    return {result.exit_status, refused};
  }
  // Reads flash bytes through the halted core, then starts the agent again at
  // its entry: between exchanges it keeps nothing, so that is where it was.
  std::string read_flash(std::uint32_t offset, std::uint32_t length) {
    std::ostringstream command;
    command << "HALT\nLOAD 0x" << std::hex << (0x80000000u + offset) << " " << std::dec << length
            << " ./read.bin\nCONTINUE 0x40000000\n";
    const ProcessResult result = batch(command.str());
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    return sim.read_file("read.bin");
  }

  SimSession sim;
};

std::string erased(std::size_t length) { return std::string(length, '\xFF'); }

}  // namespace

TEST_F(AgentOnSimulator, IdentifiesThePartFromItsAutoselectCodes) {
  const ProcessResult quiet = run({"FLASH", "0x80000000"});
  EXPECT_EQ(quiet.exit_status, 0);
  EXPECT_EQ(quiet.standard_error, "");
  const ProcessResult verbose = run({"-v", "FLASH", "0x80000000"});
  EXPECT_EQ(verbose.exit_status, 0);
  EXPECT_NE(verbose.standard_error.find("Flash identifier 0x00C22249\n"), std::string::npos) << verbose.standard_error;
}

TEST(AgentFromItsBinary, RunsWhenSavedAtItsLinkAddress) {
  if (!fs::exists(kAgentBin)) GTEST_SKIP() << "the agent was not built (no arm-none-eabi-gcc)";
  SimSession sim({}, SimCore::kRunning);
  ASSERT_TRUE(sim.ready());
  fs::copy_file(kAgentBin, sim.directory() / "agent.bin");
  EXPECT_EQ(fs::file_size(kAgentBin) % 4, 0u) << "SAVE would drop the last bytes";
  sim.write_file("run.qlx", "HALT\nSAVE 0x40000000 ./agent.bin\nCONTINUE 0x40000000\n");
  ASSERT_EQ(sim.quillox({"BATCH", "run.qlx"}, bounded()).exit_status, 0);
  const ProcessResult verbose = sim.quillox({"-v", "FLASH", "0x80000000"}, bounded());
  EXPECT_EQ(verbose.exit_status, 0);
  EXPECT_NE(verbose.standard_error.find("Flash identifier 0x00C22249\n"), std::string::npos) << verbose.standard_error;
}

class AgentOnAnotherPart : public AgentOnSimulator {
 protected:
  AgentOnAnotherPart() : AgentOnSimulator({"--flash-id", "0x000122C4"}) {}
};

TEST_F(AgentOnAnotherPart, IdentifiesThatPart) {
  const ProcessResult verbose = run({"-v", "FLASH", "0x80000000"});
  EXPECT_EQ(verbose.exit_status, 0);
  EXPECT_NE(verbose.standard_error.find("Flash identifier 0x000122C4\n"), std::string::npos) << verbose.standard_error;
}

TEST_F(AgentOnSimulator, ErasesOnlyTheSectorTheAddressFallsIn) {
  // The 8K sectors at 0x4000 and 0x6000 written whole, a word at the start of the 32K one at 0x8000.
  const std::string below = random_bytes(0x2000, 10);
  const std::string inside = random_bytes(0x2000, 11);
  sim.write_file("below.bin", below);
  sim.write_file("inside.bin", inside);
  for (const char* write : {"0x80000000 0x4000 ./below.bin", "0x80000000 0x6000 ./inside.bin", "0x80008000 0 0x8888"}) {
    SCOPED_TRACE(write);
    const Flashed written = flash(write);
    ASSERT_EQ(written.exit_status, 0);
    ASSERT_FALSE(written.failed);
  }
  ASSERT_TRUE(read_flash(0x6000, 0x2000) == inside);
  // Any byte of the sector names it, from either operand.
  const Flashed erase = flash("0x80006000 0x1235");
  EXPECT_EQ(erase.exit_status, 0);
  EXPECT_FALSE(erase.failed);

  const std::string flash_bytes = read_flash(0x4000, 0x4008);
  ASSERT_EQ(flash_bytes.size(), 0x4008u);
  EXPECT_TRUE(flash_bytes.substr(0x2000, 0x2000) == erased(0x2000)) << "the sector at 0x6000 is not blank";
  EXPECT_TRUE(flash_bytes.substr(0, 0x2000) == below) << "the sector below changed";
  EXPECT_EQ(flash_bytes.substr(0x4000), std::string("\x88\x88\0\0\xFF\xFF\xFF\xFF", 8));
}

TEST_F(AgentOnSimulator, WritesValuesAndASixtyFourKiBFile) {
  const std::string image = random_bytes(0x10000, 12);
  sim.write_file("image.bin", image);
  const Flashed from_values = flash("0x80000000 0x10008 0x11111111 0xFFFF0000 0x0000FFFF");
  EXPECT_EQ(from_values.exit_status, 0);
  EXPECT_FALSE(from_values.failed);
  const Flashed from_file = flash("0x80000000 0x20000 ./image.bin");
  EXPECT_EQ(from_file.exit_status, 0);
  EXPECT_FALSE(from_file.failed);

  // LOAD compares with the file (ONERR would branch on a mismatch) and lists the values.
  const ProcessResult check = batch(
      "HALT\n"
      "LOAD 0x80020000 65536 ./back.bin ./image.bin\n"
      "ONERR mismatch\n"
      "NOTE same\n"
      "mismatch: LOAD 0x80010000 24 STDOUT\n"
      "CONTINUE 0x40000000\n");
  EXPECT_EQ(check.standard_error, "same \n");
  EXPECT_EQ(check.exit_status, 0);
  EXPECT_TRUE(sim.read_file("back.bin") == image) << "the 64 KiB sector does not hold the file";
  EXPECT_EQ(shown(check), (Lines{"0x80010000 0xFFFFFFFF", "0x80010004 0xFFFFFFFF", "0x80010008 0x11111111",
                                 "0x8001000C 0xFFFF0000", "0x80010010 0x0000FFFF", "0x80010014 0xFFFFFFFF"}));
}

TEST_F(AgentOnSimulator, RefusedRequestsBranchChangeNothingAndKeepTheAgentInStep) {
  const std::string image = random_bytes(0x10000, 13);
  sim.write_file("image.bin", image);
  ASSERT_FALSE(flash("0x80000000 0x30000 ./image.bin").failed);
  ASSERT_FALSE(flash("0x80000000 0x4000 0xA5A5A5A5").failed);

  const struct {
    const char* operands;
    const char* why;
  } refused[] = {
      {"0x80000000 0x3FFFC 1 2", "eight bytes where four are left in the sector"},
      {"0x80000000 0x4000 ./image.bin", "64 KiB into an 8 KiB sector"},
      {"0x80000000 0x30001 1", "an odd address"},
      {"0x80000000 0x200000", "erase just past the flash"},
      {"0x80000000 0x200000 1", "write just past the flash"},
      {"0x40000000 0", "erase in RAM"},
      {"0x7FFFFFFC 0 1", "write just below the flash"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.why);
    const Flashed result = flash(r.operands);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_TRUE(result.failed);
    // The agent read every word of the refused exchange: the next one is served.
    const ProcessResult identify = run({"-v", "FLASH", "0x80000000"});
    EXPECT_NE(identify.standard_error.find("Flash identifier 0x00C22249\n"), std::string::npos);
  }
  // base + offs past 0xFFFFFFFF is refused by the host, before the agent sees a word.
  const ProcessResult wraps = run({"FLASH", "0x80000000", "0x80000000", "1"});
  EXPECT_EQ(wraps.exit_status, 255);
  EXPECT_EQ(wraps.standard_error, "Range 0x100000000-0x100000003 runs past address 0xFFFFFFFF\n");
  const ProcessResult identify = run({"-v", "FLASH", "0x80000000"});
  EXPECT_NE(identify.standard_error.find("Flash identifier 0x00C22249\n"), std::string::npos);
  // A file that is not whole words is refused by quillox itself, before a word is sent.
  sim.write_file("odd.bin", "12345");
  const ProcessResult odd = run({"FLASH", "0x80000000", "0x30000", "./odd.bin"});
  EXPECT_EQ(odd.exit_status, 255);
  EXPECT_EQ(odd.standard_error, "File ./odd.bin is 5 bytes long, not a whole number of 32-bit words\n");

  EXPECT_TRUE(read_flash(0x30000, 0x10000) == image) << "a refused request changed the sector at 0x30000";
  EXPECT_EQ(read_flash(0x4000, 8), std::string("\xA5\xA5\xA5\xA5\xFF\xFF\xFF\xFF", 8));
  EXPECT_EQ(read_flash(0x40000, 4), erased(4));
}

TEST_F(AgentOnSimulator, AnExchangeCutShortIsNeverReportedAsGood) {
  const std::string image = random_bytes(0x10000, 14);
  sim.write_file("image.bin", image);
  {
    // quillox streams the first 32 KiB block: the six words of the stream's
    // header and the block's 8192 data words (the comms data register is
    // written with a 38-bit scan naming register 5 with the write bit: its last
    // six bits, in shift order, are 101001); it is stopped then, before the
    // agent's status, which stays in the comms channel uncollected.
    BackgroundProcess writer({"/bin/sh", "-c",
                              "cd '" + sim.directory().string() + "' && exec '" + build_directory() + "/quillox' -a " +
                                  sim.adapter() + " FLASH 0x80000000 0x50000 ./image.bin"});
    ASSERT_TRUE(writer.started());
    constexpr int kWordsBeforeStop = 6 + 0x8000 / 4;
    int words = 0;
    while (words < kWordsBeforeStop) {
      const std::string line = writer.read_line(30);
      ASSERT_FALSE(line.empty()) << "the trace ended after " << words << " words written";
      if (line.size() == 42 && line.ends_with(" 101001")) ++words;
    }
    // Killed outright: SIGTERM or SIGINT would let it finish the exchange.
    ::kill(writer.pid(), SIGKILL);
    writer.stop();
  }
  // Time for the agent to program the block and leave its reply.
  std::this_thread::sleep_for(std::chrono::seconds(1));

  // The write was cut short: the sector holds the first block only.
  const ProcessResult stopped = batch("HALT\nLOAD 0x80050000 65536 ./read.bin\n");
  ASSERT_EQ(stopped.exit_status, 0);
  const std::string partial = sim.read_file("read.bin");
  EXPECT_FALSE(partial == image);
  EXPECT_TRUE(partial.substr(0, 0x8000) == image.substr(0, 0x8000)) << "the first block was not programmed";
  EXPECT_EQ(partial.substr(0x8000), erased(0x8000)) << "the second block was written";

  // Started again at its entry, the agent writes the sector whole and says so;
  // had this FLASH taken the reply left behind as its first block's, it would
  // have stored the second block while the agent still programmed the first,
  // and the sector would not hold the file.
  ASSERT_EQ(batch("CONTINUE 0x40000000\n").exit_status, 0);
  const Flashed again = flash("0x80000000 0x50000 ./image.bin");
  EXPECT_EQ(again.exit_status, 0);
  EXPECT_FALSE(again.failed);
  EXPECT_TRUE(read_flash(0x50000, 0x10000) == image);
  EXPECT_EQ(read_flash(0x60000, 4), erased(4));
}

TEST_F(AgentOnSimulator, StartedAtItsEntryDropsAHostWordLeftWaiting) {
  // With the core halted nobody takes the command word: it stays in the comms
  // data register and FLASH gives up on the next one.
  ASSERT_EQ(batch("HALT\n").exit_status, 0);
  ASSERT_NE(run({"FLASH", "0x80000000", "0x4000", "0x12345678"}).exit_status, 0);
  // Taken as the start of an exchange, that word would shift every word of the
  // next one and leave it without a reply in time.
  ASSERT_EQ(batch("CONTINUE 0x40000000\n").exit_status, 0);
  const Flashed written = flash("0x80000000 0x4000 0xA5A5A5A5");
  EXPECT_EQ(written.exit_status, 0);
  EXPECT_FALSE(written.failed);
  EXPECT_EQ(read_flash(0x4000, 8), std::string("\xA5\xA5\xA5\xA5\xFF\xFF\xFF\xFF", 8));
}

TEST_F(AgentOnSimulator, CtrlCDuringFlashFinishesTheExchangeAndTheNextFlashWorks) {
  const std::string image = random_bytes(0x10000, 15);
  sim.write_file("image.bin", image);
  ProcessResult interrupted;
  {
    // As in the test above, quillox is interrupted once the first block's
    // exchange is sent; this time with SIGINT, as Ctrl-C sends it.
    BackgroundProcess writer({"/bin/sh", "-c",
                              "cd '" + sim.directory().string() + "' && exec '" + build_directory() + "/quillox' -a " +
                                  sim.adapter() + " FLASH 0x80000000 0x50000 ./image.bin 2>flash.err"});
    ASSERT_TRUE(writer.started());
    int words = 0;
    while (words < 5) {
      const std::string line = writer.read_line(30);
      ASSERT_FALSE(line.empty()) << "the trace ended after " << words << " words written";
      if (line.size() == 42 && line.ends_with(" 101001")) ++words;
    }
    ::kill(writer.pid(), SIGINT);
    // Its trace is drained, so that quillox never waits on a full pipe.
    while (!writer.read_line(60).empty()) {
    }
    interrupted.exit_status = writer.stop();
  }
  EXPECT_EQ(interrupted.exit_status, 255);
  EXPECT_EQ(sim.read_file("flash.err"),
            "FLASH stopped by SIGINT: the erase and write exchange in progress was finished, so the agent is ready "
            "for the next; agent status 0x00000000 (done)\n");

  // The agent waits for a command word again: the next FLASH is served.
  const ProcessResult identify = run({"-v", "FLASH", "0x80000000"});
  EXPECT_EQ(identify.exit_status, 0) << identify.standard_error;
  EXPECT_NE(identify.standard_error.find("Flash identifier 0x00C22249\n"), std::string::npos);
  const Flashed again = flash("0x80000000 0x4000 0xA5A5A5A5");
  EXPECT_EQ(again.exit_status, 0);
  EXPECT_FALSE(again.failed);
  EXPECT_TRUE(read_flash(0x50000, 0x10000) == image) << "the exchange was not finished";
  EXPECT_EQ(read_flash(0x4000, 8), std::string("\xA5\xA5\xA5\xA5\xFF\xFF\xFF\xFF", 8));
}

TEST_F(AgentOnSimulator, ARefusalAndNoAgentAreSaidWithTheirCause) {
  const ProcessResult refused = run({"FLASH", "0x80000000", "0x30001", "1"});
  EXPECT_EQ(refused.exit_status, 2);
  EXPECT_EQ(refused.standard_error,
            "FLASH erase and write at 0x80000000 + 0x00030001 refused or failed: agent status 0x00000002 "
            "(erase-and-write from an odd address)\n");

  // With the core halted no agent takes the words.
  ASSERT_EQ(batch("HALT\n").exit_status, 0);
  const ProcessResult nobody = run({"FLASH", "0x80000000", "0x4000"});
  EXPECT_EQ(nobody.exit_status, 255);
  EXPECT_EQ(nobody.standard_error,
            "ERROR: The flash agent did not take word 2 of 3 (0x80000000) within the comms channel time-out; the "
            "exchange is left unfinished\n");
}

}  // namespace quillox
