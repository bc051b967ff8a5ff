#include "tap_chain.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bitbang_protocol.h"
#include "board.h"

using qsim::Board;
using qsim::ChainLayout;
using qsim::TapState;

namespace {

// A host on the connector, speaking remote_bitbang characters as OpenOCD does: TCK low
// with TMS/TDI, read TDO, TCK high.
class ConnectorHost {
 public:
  explicit ConnectorHost(Board& board) : board_(board) {}

  bool clock(bool tms, bool tdi = false) {
    const int pins = (tms ? 2 : 0) | (tdi ? 1 : 0);
    std::string request{static_cast<char>('0' + pins), 'R', static_cast<char>('4' + pins)};
    std::string answer;
    qsim::apply_bitbang(board_, request.data(), request.size(), answer);
    return answer == "1";
  }
  void reset_to_idle() {
    for (int i = 0; i < 5; ++i) clock(true);
    clock(false);
  }
  // From Run-Test/Idle through a scan back to Run-Test/Idle; bits in shift order (the first
  // bit into TDI, the first bit out of TDO), the captured bits returned.
  std::vector<bool> scan(bool ir, const std::vector<bool>& in) {
    clock(true);
    if (ir) clock(true);
    clock(false);
    clock(false);
    std::vector<bool> out(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) out[i] = clock(i + 1 == in.size(), in[i]);
    clock(true);
    clock(false);
    return out;
  }

 private:
  Board& board_;
};

std::vector<bool> bits_of(std::uint64_t value, std::size_t count) {
  std::vector<bool> bits(count);
  for (std::size_t i = 0; i < count; ++i) bits[i] = ((value >> i) & 1) != 0;
  return bits;
}
std::uint64_t value_of(const std::vector<bool>& bits, std::size_t first, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < count; ++i) value |= std::uint64_t{bits[first + i]} << i;
  return value;
}
std::vector<bool> concat(std::initializer_list<std::vector<bool>> parts) {
  std::vector<bool> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(ChainSpec, AcceptsDevicesAroundTheChip) {
  ChainLayout layout;
  std::string error;
  ASSERT_TRUE(qsim::parse_chain_spec("bypass:3,bscan:8:0x0A5B3093:40,chip,bypass:5", layout, error)) << error;
  ASSERT_EQ(layout.before.size(), 2u);
  ASSERT_EQ(layout.after.size(), 1u);
  EXPECT_EQ(layout.before[0].ir_length, 3u);
  EXPECT_FALSE(layout.before[0].boundary_scan);
  EXPECT_TRUE(layout.before[1].boundary_scan);
  EXPECT_EQ(layout.before[1].idcode, 0x0A5B3093u);
  EXPECT_EQ(layout.before[1].cells, 40u);
  EXPECT_EQ(layout.before[1].seed, 0x0A5B3093u);  // the IDCODE when no seed is given
  EXPECT_EQ(layout.after[0].ir_length, 5u);
  ASSERT_TRUE(qsim::parse_chain_spec("chip,bscan:2:0x1:1:7", layout, error)) << error;
  EXPECT_EQ(layout.after[0].seed, 7u);
}

TEST(ChainSpec, RefusesMalformedListsSayingWhy) {
  struct Case {
    const char* spec;
    const char* says;
  };
  const Case cases[] = {
      {"", "unknown device"},
      {"bypass:4", "no 'chip'"},
      {"chip,chip", "more than once"},
      {"chip,,bypass:4", "unknown device"},
      {"chip,cpld:8", "unknown device"},
      {"chip,bypass", "bypass:IRLEN"},
      {"chip,bypass:4:5", "bypass:IRLEN"},
      {"chip,bypass:1", "IR length"},
      {"chip,bypass:33", "IR length"},
      {"chip,bypass:x", "IR length"},
      {"chip,bypass:-4", "IR length"},
      {"chip,bscan:8:0x93:40:1:2", "bscan:IRLEN:IDCODE:CELLS"},
      {"chip,bscan:8:0x92:40", "bit 0 set"},
      {"chip,bscan:8:0x000000FF:40", "other than 0x7F"},
      {"chip,bscan:8:0xFFFFFFFF:40", "not all ones"},
      {"chip,bscan:8:0x100000000:40", "32-bit"},
      {"chip,bscan:8:0x93:0", "boundary register length"},
      {"chip,bscan:8:0x93:9999999", "boundary register length"},
      {"chip,bscan:8:0x93:40:0", "non-zero"},
  };
  for (const Case& c : cases) {
    ChainLayout layout;
    std::string error;
    EXPECT_FALSE(qsim::parse_chain_spec(c.spec, layout, error)) << c.spec;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.spec << " said: " << error;
  }
}

// TDI -> bypass(IR 3) -> boundary-scan device (IR 8) -> chip (IR 4) -> bypass(IR 5) -> TDO.
constexpr std::uint32_t kDeviceId = 0x0A5B3093;
constexpr std::size_t kCells = 40;
struct ChainFixture : ::testing::Test {
  Board board;
  ConnectorHost host{board};
  ChainFixture() {
    ChainLayout layout;
    std::string error;
    EXPECT_TRUE(qsim::parse_chain_spec("bypass:3,bscan:8:0x0A5B3093:40:0x1234,chip,bypass:5", layout, error));
    board.set_chain(std::make_unique<qsim::TapChain>(layout));
    host.reset_to_idle();
  }
  // One IR scan of the whole chain, each device's code given (the nearest to TDO shifted
  // first); returns the captured bits.
  std::vector<bool> instructions(std::uint32_t device, std::uint32_t chip) {
    return host.scan(true, concat({bits_of(0x1F, 5), bits_of(chip, 4), bits_of(device, 8), bits_of(0x7, 3)}));
  }
  std::uint64_t expected_pins() const {
    std::uint64_t pins = 0;
    for (std::size_t cell = 0; cell < kCells; ++cell) pins |= std::uint64_t{qsim::boundary_pin(0x1234, cell)} << cell;
    return pins;
  }
};

TEST_F(ChainFixture, AfterResetEveryDeviceShowsItsIdcodeOrABypassZero) {
  // Shift ones through: bypass(1) + chip IDCODE(32) + device IDCODE(32) + bypass(1), then
  // the ones sent in come out.
  std::vector<bool> out = host.scan(false, std::vector<bool>(66 + 8, true));
  EXPECT_FALSE(out[0]);
  EXPECT_EQ(value_of(out, 1, 32), 0x3F0F0F0Fu);
  EXPECT_EQ(value_of(out, 33, 32), kDeviceId);
  EXPECT_FALSE(out[65]);
  for (std::size_t i = 66; i < out.size(); ++i) EXPECT_TRUE(out[i]) << i;
}

TEST_F(ChainFixture, IrCaptureOfEveryDeviceEndsIn01) {
  std::vector<bool> out = instructions(0xFF, 0xF);
  EXPECT_EQ(out, concat({bits_of(1, 5), bits_of(1, 4), bits_of(1, 8), bits_of(1, 3)}));
  // The codes shifted in are now in place: the IR scan after it captures the same again,
  // and every device is in BYPASS: one 0 bit each.
  EXPECT_EQ(host.scan(false, std::vector<bool>(8, true)), concat({bits_of(0, 4), bits_of(0xF, 4)}));
}

TEST_F(ChainFixture, SampleCapturesThePinsAndExtestReadsBackWhatWasPreloaded) {
  instructions(0x01, 0xF);  // SAMPLE/PRELOAD on the device, everything else in BYPASS
  const std::uint64_t preload = 0xA5C3E1F00Full;
  // Shift order: bypass(5) and chip BYPASS (nearest TDO), the device's 40 cells, bypass(3).
  std::vector<bool> out = host.scan(false, concat({bits_of(0, 2), bits_of(preload, kCells), bits_of(0, 1)}));
  EXPECT_EQ(value_of(out, 2, kCells), expected_pins());
  // SAMPLE again: the pins are the same; the preload did not drive them.
  out = host.scan(false, std::vector<bool>(43, false));
  EXPECT_EQ(value_of(out, 2, kCells), expected_pins());

  // The second scan preloaded zeros: preload once more, then EXTEST captures it back.
  host.scan(false, concat({bits_of(0, 2), bits_of(preload, kCells), bits_of(0, 1)}));
  instructions(0x00, 0xF);
  out = host.scan(false, std::vector<bool>(43, false));
  EXPECT_EQ(value_of(out, 2, kCells), preload);
}

TEST_F(ChainFixture, UnusedCodesSelectBypassAndIdcodeIsItsOwnInstruction) {
  for (std::uint32_t code : {0x02u, 0x7Fu, 0xFFu}) {
    instructions(code, 0xF);
    std::vector<bool> out = host.scan(false, bits_of(1, 8));
    EXPECT_EQ(value_of(out, 0, 8), 0x10u) << code;  // the 1 sent in comes out after 4 one-bit registers
  }
  instructions(0xFE, 0xF);
  std::vector<bool> out = host.scan(false, std::vector<bool>(35, false));
  EXPECT_EQ(value_of(out, 2, 32), kDeviceId);
}

TEST_F(ChainFixture, TheChipAnswersAtItsPosition) {
  // The chip's SCAN_N captures 1000 and its IDCODE instruction reads 0x3F0F0F0F with the
  // others in BYPASS.
  instructions(0xFF, 0x2);
  std::vector<bool> out = host.scan(false, std::vector<bool>(7, false));
  EXPECT_EQ(value_of(out, 1, 4), 0x8u);
  EXPECT_EQ(board.selected_chain(), 0u);
  instructions(0xFF, 0xE);
  out = host.scan(false, std::vector<bool>(35, false));
  EXPECT_EQ(value_of(out, 1, 32), 0x3F0F0F0Fu);
}

TEST_F(ChainFixture, TrstPutsEveryDeviceInTestLogicResetWithItsIdcode) {
  instructions(0x01, 0xF);
  std::string answer;
  qsim::apply_bitbang(board, "tr", 2, answer);  // TRST asserted, then released
  EXPECT_EQ(board.tap_state(), TapState::TestLogicReset);
  host.clock(false);
  std::vector<bool> out = host.scan(false, std::vector<bool>(66, false));
  EXPECT_EQ(value_of(out, 33, 32), kDeviceId);
}

}  // namespace
