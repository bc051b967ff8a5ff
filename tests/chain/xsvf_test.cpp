// The XSVF player's refusals of damaged files, each naming the command and
// its byte offset; and the TDO check with its retries on the in-memory port
// (TDO reads 0 throughout).

#include "chain/xsvf_player.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "support/jtag_fixture.h"

namespace quillox {

namespace {

class XsvfPlayerOnPort : public JtagFixture {
 protected:
  Status play(const std::string& bytes) {
    std::istringstream in(bytes);
    return play_xsvf(session.tap, in, "t.xsvf", {});
  }
};

TEST_F(XsvfPlayerOnPort, DamagedFilesNameTheCommandAndItsOffset) {
  using namespace std::string_literals;
  const struct {
    std::string bytes;
    const char* message;
  } cases[] = {
      {"\x12\x01"s, "t.xsvf: the file ends at byte 0x2 without XCOMPLETE"},
      {"\x08\x00\x00\x00\x10\x03\xAB"s, "t.xsvf: command 2 (XSDR at byte 0x5): the file ends inside the command"},
      {"\x12\x01\x42\x00"s, "t.xsvf: command 2 (? at byte 0x2): unknown command 0x42"},
      {"\x12\x10\x00"s, "t.xsvf: command 1 (XSTATE at byte 0x0): no TAP state 16"},
      {"\x14\x02\x00"s, "t.xsvf: command 1 (XENDDR at byte 0x0): end state 2 (0 or 1 expected)"},
  };
  for (const auto& c : cases) {
    const Status status = play(c.bytes);
    ASSERT_FALSE(status) << c.message;
    EXPECT_EQ(status.error().exit_class, ExitClass::kCommandFailure);
    EXPECT_EQ(status.error().message, c.message);
  }
}

TEST_F(XsvfPlayerOnPort, AMismatchIsRetriedAsXrepeatSaysThenFailsTheCheck) {
  using namespace std::string_literals;
  // XREPEAT 2, XSDRSIZE 8, XTDOMASK 0x0F, XSDRTDO TDI 0x00 expecting 0x01: three scans.
  const std::string file = "\x07\x02\x08\x00\x00\x00\x08\x01\x0F\x09\x00\x01\x00"s;
  const Status status = play(file);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().exit_class, ExitClass::kCheckFailed);
  EXPECT_EQ(status.error().message,
            "t.xsvf: command 4 (XSDRTDO at byte 0x9): TDO mismatch at bit 0 of 8: expected (01), read (00), mask (0F) "
            "(after 2 retries)");
  const std::string text = trace();
  std::size_t scans = 0;
  for (std::size_t at = text.find("scan in data:"); at != std::string::npos; at = text.find("scan in data:", at + 1)) {
    ++scans;
  }
  EXPECT_EQ(scans, 3u);
  // Bits outside the mask are not compared.
  EXPECT_TRUE(play("\x08\x00\x00\x00\x08\x01\xF0\x09\x00\x01\x00"s));
}

}  // namespace

}  // namespace quillox
