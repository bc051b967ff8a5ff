// The SVF reader on the text forms a file may use, and the player's refusals,
// each naming the file and line.

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>

#include "chain/chain_player.h"
#include "chain/svf_player.h"
#include "chain/svf_reader.h"
#include "support/jtag_fixture.h"

namespace quillox {

namespace {

// Each statement as its words, values as (HEX) from their bits, "|" between statements.
std::string read_all(const std::string& text, std::string* error = nullptr) {
  std::istringstream in(text);
  SvfReader reader(in);
  SvfStatement statement;
  std::string result;
  int read = 0;
  while ((read = reader.next(statement)) == 1) {
    if (!result.empty()) result += " | ";
    result += std::to_string(statement.line) + ":";
    for (const SvfToken& token : statement.tokens) {
      result += " " + (token.is_value ? "(" + bits_as_hex(token.bits, token.digits * 4) + ")" : token.word);
    }
  }
  if (read < 0 && error != nullptr) *error = std::to_string(reader.error_line()) + ": " + reader.error();
  return result;
}

TEST(SvfReader, StatementsAcrossLinesWithCommentsAndLongValues) {
  const std::string long_value(300, 'a');
  EXPECT_EQ(
      read_all("! comment\nsir 8 tdi (fe) ; // another\n\nSDR 12\n  TDI (0\n 1 2)\tTDO(FFF);;RUNTEST 1.5E-3 SEC;\n"),
      "2: SIR 8 TDI (FE) | 4: SDR 12 TDI (012) TDO (FFF) | 6: RUNTEST 1.5E-3 SEC");
  EXPECT_EQ(read_all("SDR 1200 TDI (" + long_value + ");\n"), "1: SDR 1200 TDI (" + std::string(300, 'A') + ")");
}

TEST(SvfReader, TextThatIsNoSvfNamesItsLine) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"SIR 8 TDI (FE);\nSDR 8 TDI (FG);\n", "2: 'G' in a hex value"},
      {"SIR 8\n TDI (FE)\n", "1: the statement is not ended with ';' before the end of the file"},
      {"SIR 8 TDI (FE\n\n", "3: a '(' is not closed with ')' before the end of the file"},
      {"STATE IDLE;\nSIR 8 TDI = 3;\n", "2: unexpected character '='"},
  };
  for (const auto& c : cases) {
    std::string error;
    read_all(c.text, &error);
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST(SvfReader, ValuesFitTheirLength) {
  std::istringstream in("SDR 6 TDI (3F) TDO (7F) MASK (0003F);");
  SvfReader reader(in);
  SvfStatement statement;
  ASSERT_EQ(reader.next(statement), 1);
  std::vector<std::uint8_t> bits;
  EXPECT_TRUE(svf_value_bits(statement.tokens[3], 6, bits));
  EXPECT_EQ(bits, std::vector<std::uint8_t>{0x3F});
  EXPECT_FALSE(svf_value_bits(statement.tokens[5], 6, bits));  // bit 6 set
  EXPECT_TRUE(svf_value_bits(statement.tokens[7], 6, bits));   // leading zeros are fine
}

class SvfPlayerOnPort : public JtagFixture {
 protected:
  Status play(const std::string& text) {
    std::istringstream in(text);
    return play_svf(session.tap, in, "t.svf", {});
  }
};

TEST_F(SvfPlayerOnPort, StatementsItCannotPlayStopItWithTheirLine) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"SIR 4 TDI (F);\nSDR 8 TDO (00);\n", "t.svf:2: SDR: the length changed, so TDI must be given"},
      {"SDR 4 TDI (1F);\n", "t.svf:1: SDR TDI: the value has more than 4 bits"},
      {"ENDDR DRSHIFT;\n", "t.svf:1: ENDDR needs one stable state (RESET, IDLE, DRPAUSE or IRPAUSE)"},
      {"STATE IDLE DRPAUSE;\n", "t.svf:1: STATE: the path is not one TAP step at a time"},
      {"RUNTEST 10 SCK;\n", "t.svf:1: RUNTEST counts SCK (system) clocks without a time: their rate is not known here"},
      {"RUNTEST 1 SEC MAXIMUM 0.5 SEC;\n", "t.svf:1: RUNTEST: MAXIMUM is below the minimum time"},
      {"PIOMAP (IN A);\n", "t.svf:1: PIOMAP (parallel vectors) is not supported"},
      {"\n\nLOOP 3;\n", "t.svf:3: unknown statement LOOP"},
  };
  for (const auto& c : cases) {
    const Status status = play(c.text);
    ASSERT_FALSE(status) << c.text;
    EXPECT_EQ(status.error().exit_class, ExitClass::kCommandFailure) << c.text;
    EXPECT_EQ(status.error().message, c.message);
  }
}

// The port's TDO reads 0 throughout: a check against ones fails on the
// header's or the scan's own bits, and says which.
TEST_F(SvfPlayerOnPort, MismatchesAreFailedChecksNamingThePart) {
  Status status = play("SIR 4 TDI (F) TDO (0);\nSDR 8 TDI (00) TDO (01) MASK (03);\n");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().exit_class, ExitClass::kCheckFailed);
  EXPECT_EQ(status.error().message, "t.svf:2: SDR TDO mismatch at bit 0 of 8: expected (01), read (00), mask (03)");
  status = play("HIR 2 TDI (3) TDO (2);\nSIR 4 TDI (F);\n");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "t.svf:2: HIR of SIR TDO mismatch at bit 1 of 2: expected (2), read (0), mask (3)");
  // A mask of zeros checks nothing.
  EXPECT_TRUE(play("SDR 8 TDI (00) TDO (FF) MASK (00);\n"));
}

// Times are lower bounds: a minimum wait, and FREQUENCY as the highest TCK
// rate (200 clocks at 10 kHz take at least 20 ms however fast the port is).
TEST_F(SvfPlayerOnPort, WaitsAndTheFrequencyBoundTakeAtLeastTheirTime) {
  for (const char* text : {"RUNTEST IDLE 5 TCK 2.0E-2 SEC;\n", "FREQUENCY 1.0E4 HZ;\nRUNTEST 200 TCK;\n"}) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(play(text)) << text;
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20)) << text;
  }
}

}  // namespace

}  // namespace quillox
