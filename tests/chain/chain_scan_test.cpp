// SCAN: the chain found from TDO alone, on quillox-sim's --chain layouts as a
// user meets them, and on a TDO line that never changes.

#include "chain/chain_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/jtag_fixture.h"
#ifndef _WIN32
#include "support/sim_session.h"
#endif

namespace quillox {

namespace {

class ChainScanOnPort : public JtagFixture {};

TEST_F(ChainScanOnPort, ATdoThatNeverChangesIsSaidInPlainWords) {
  const struct {
    std::uint8_t status;  // bit 7 set reads as TDO 0
    const char* failure;
  } cases[] = {
      {0x80, "TDO stays low (0) whatever is shifted in"},
      {0x00, "TDO stays high (1) whatever is shifted in"},
  };
  for (const auto& c : cases) {
    port->idle_status = c.status;
    const ChainFindings findings = find_chain(session.tap, nullptr);
    EXPECT_EQ(findings.failure.rfind(c.failure, 0), 0u) << findings.failure;
    EXPECT_TRUE(findings.taps.empty());
  }
}

#ifndef _WIN32  // the simulator sessions need the POSIX process runner

TEST(ChainScanOnSimulator, EveryLayoutIsListedTdiToTdo) {
  const struct {
    const char* layout;
    const char* listing;
  } cases[] = {
      {"chip",
       "1 TAP, TDI to TDO, 4 instruction bits in all:\n"
       "  1  IR 4   IDCODE 0x3F0F0F0F (manufacturer 0x787, part 0xF0F0, version 3)\n"
       "The chain is the one of board quillox-sim.\n"},
      {"bypass:5,chip",
       "2 TAPs, TDI to TDO, 9 instruction bits in all:\n"
       "  1  IR 5   no IDCODE (BYPASS after reset)\n"
       "  2  IR 4   IDCODE 0x3F0F0F0F (manufacturer 0x787, part 0xF0F0, version 3)\n"},
      {"bypass:3,bscan:8:0x0A5B3093:40:0x1234,chip,bypass:5",
       "4 TAPs, TDI to TDO, 20 instruction bits in all:\n"
       "  1  IR 3   no IDCODE (BYPASS after reset)\n"
       "  2  IR 8   IDCODE 0x0A5B3093 (Xilinx, part 0xA5B3, version 0)\n"
       "  3  IR 4   IDCODE 0x3F0F0F0F (manufacturer 0x787, part 0xF0F0, version 3)\n"
       "  4  IR 5   no IDCODE (BYPASS after reset)\n"},
      {"chip,bscan:10:0x1234A03F:8,bscan:2:0x0BA00477:3",
       "3 TAPs, TDI to TDO, 16 instruction bits in all:\n"
       "  1  IR 4   IDCODE 0x3F0F0F0F (manufacturer 0x787, part 0xF0F0, version 3)\n"
       "  2  IR 10  IDCODE 0x1234A03F (Atmel, part 0x234A, version 1)\n"
       "  3  IR 2   IDCODE 0x0BA00477 (ARM, part 0xBA00, version 0)\n"},
  };
  for (const auto& c : cases) {
    SimSession sim({"--chain", c.layout});
    ASSERT_TRUE(sim.ready()) << c.layout;
    ProcessResult result = sim.quillox({"-q", "SCAN"});
    EXPECT_EQ(result.exit_status, 0) << c.layout << ": " << result.standard_error;
    EXPECT_EQ(result.standard_output.rfind(c.listing, 0), 0u) << c.layout << ":\n" << result.standard_output;
  }
}

// Without a board file, an unknown chain gets the tables a board file needs;
// with one, each difference is named and the check fails.
TEST(ChainScanOnSimulator, BoardFileLinesAndDifferences) {
  SimSession sim({"--chain", "bypass:3,chip,bscan:8:0x0A5B3093:40"});
  ASSERT_TRUE(sim.ready());
  ProcessResult result = sim.quillox({"-q", "SCAN"});
  EXPECT_EQ(result.exit_status, 0) << result.standard_error;
  const std::string tables =
      "[[jtag.tap]]\nname = \"tap1\"\nir_length = 3\n"
      "[[jtag.tap]]\nname = \"tap2\"\nir_length = 4\nidcode = 0x3F0F0F0F\narm7tdmi = true\n"
      "[[jtag.tap]]\nname = \"tap3\"\nir_length = 8\nidcode = 0x0A5B3093\n";
  EXPECT_NE(result.standard_output.find("A board file for it (quillox -b FILE) lists its TAPs, TDI to TDO:\n" + tables),
            std::string::npos)
      << result.standard_output;

  // The tables as printed make a board that matches.
  const std::string ram = "[[region]]\nname = \"ram\"\nstart = 0x40000000\nsize = 0x10000\nkind = \"ram\"\n";
  sim.write_file("found.toml", "name = \"found\"\n" + tables + ram);
  result = sim.quillox({"-q", "-b", "./found.toml", "SCAN"});
  EXPECT_EQ(result.exit_status, 0) << result.standard_error;
  EXPECT_NE(result.standard_output.find("The chain is the one of board found.\n"), std::string::npos);

  // A board that places a 6-bit TAP where the 8-bit one is. Its IDCODEs are
  // right, so it passes the check at connect, and SCAN finds the difference.
  sim.write_file("wrong.toml",
                 "name = \"wrong\"\n[[jtag.tap]]\nname = \"pre\"\nir_length = 3\n"
                 "[[jtag.tap]]\nname = \"arm\"\nir_length = 4\nidcode = 0x3F0F0F0F\narm7tdmi = true\n"
                 "[[jtag.tap]]\nname = \"cpld\"\nir_length = 6\nidcode = 0x0A5B3093\n" +
                     ram);
  result = sim.quillox({"-q", "-b", "./wrong.toml", "SCAN"});
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_NE(result.standard_output.find("Differs: the chain has 15 instruction bits, the board's TAPs add up to 13.\n"
                                        "Differs: TAP 3 (\"cpld\") has IR length 8, the board says 6.\n"),
            std::string::npos)
      << result.standard_output;
  EXPECT_EQ(result.standard_error, "SCAN: the chain is not the one of board wrong.\n");
}

#endif

}  // namespace

}  // namespace quillox
