#include "tap/tap.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "session/session.h"
#include "support/fake_tap.h"
#include "support/jtag_fixture.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

struct Clock {
  int tms;
  int tdi;
  bool operator==(const Clock&) const = default;
};

// Each clock is two data-register writes: TCK low with TMS/TDI set up, then TCK high.
std::vector<Clock> clocks_of(const std::vector<std::uint8_t>& writes) {
  std::vector<Clock> clocks;
  for (std::size_t i = 0; i + 1 < writes.size(); i += 2) {
    EXPECT_EQ(writes[i] & 0x04, 0);
    EXPECT_EQ(writes[i + 1], writes[i] | 0x04);
    clocks.push_back({(writes[i] >> 1) & 1, (writes[i] >> 3) & 1});
  }
  return clocks;
}

std::vector<int> tms_of(const std::vector<Clock>& clocks) {
  std::vector<int> tms;
  for (const Clock& clock : clocks) tms.push_back(clock.tms);
  return tms;
}

}  // namespace

class TapSequencer : public JtagFixture {};

TEST_F(TapSequencer, ResetIsFiveTmsHighThenOneLowUntraced) {
  session.tap.reset();
  EXPECT_THAT(tms_of(clocks_of(port->data_writes())), ElementsAre(1, 1, 1, 1, 1, 0));
  EXPECT_EQ(trace(), "");
}

TEST_F(TapSequencer, InstructionScanWalk) {
  session.tap.scan_ir(TAP_SCAN_N);
  std::vector<Clock> clocks = clocks_of(port->data_writes());
  ASSERT_EQ(clocks.size(), 9u);
  EXPECT_THAT(tms_of(clocks), ElementsAre(1, 1, 0, 0, 0, 0, 0, 1, 1));
  // SCAN_N (0010) shifts bit 0 first: 0, 1, 0, 0 on clocks 5 to 8.
  EXPECT_EQ(clocks[4].tdi, 0);
  EXPECT_EQ(clocks[5].tdi, 1);
  EXPECT_EQ(clocks[6].tdi, 0);
  EXPECT_EQ(clocks[7].tdi, 0);
  EXPECT_EQ(port->status_reads(), 4);
  EXPECT_EQ(trace(), "scan in instruction:  0100\n");
}

TEST_F(TapSequencer, InstructionTraces) {
  session.tap.scan_ir(TAP_INTEST);
  session.tap.scan_ir(TAP_RESTART);
  session.tap.scan_ir(TAP_IDCODE);
  EXPECT_EQ(trace(),
            "scan in instruction:  0011\n"
            "scan in instruction:  0010\n"
            "scan in instruction:  0111\n");
}

TEST_F(TapSequencer, DataScanWalk) {
  const std::uint8_t data = 0x5;
  session.tap.scan_dr(nullptr, &data, 4);
  std::vector<Clock> clocks = clocks_of(port->data_writes());
  ASSERT_EQ(clocks.size(), 8u);  // nbits + 4
  EXPECT_THAT(tms_of(clocks), ElementsAre(1, 0, 0, 0, 0, 0, 1, 1));
  EXPECT_EQ(clocks[3].tdi, 1);
  EXPECT_EQ(clocks[4].tdi, 0);
  EXPECT_EQ(clocks[5].tdi, 1);
  EXPECT_EQ(clocks[6].tdi, 0);
  // Clock 8 (to Update-DR) keeps TDI at the last bit's level.
  EXPECT_EQ(clocks[7].tdi, 0);
  EXPECT_EQ(port->status_reads(), 4);  // TDO is sampled after every shift clock
  EXPECT_EQ(trace(), "scan in data:\n1010\n");
}

TEST_F(TapSequencer, DataTraceGroupsBytes) {
  // The EmbeddedICE frame that writes 0x100 to register 12 (0x2C with the write bit).
  const std::array<std::uint8_t, 5> frame{0x00, 0x01, 0x00, 0x00, 0x2C};
  session.tap.scan_dr(nullptr, frame.data(), 38);
  session.tap.scan_dr(nullptr, nullptr, 32);
  EXPECT_EQ(trace(),
            "scan in data:\n00000000 10000000 00000000 00000000 001101\n"
            "scan in data:\n00000000 00000000 00000000 00000000 \n");
}

TEST_F(TapSequencer, SelectingAChainScansOnlyWhenItChanges) {
  session.tap.select_chain(2);
  EXPECT_EQ(trace(),
            "scan in instruction:  0100\n"
            "scan in data:\n0100\n"
            "scan in instruction:  0011\n");
  EXPECT_EQ(session.tap.current_chain(), 2);
  clear_trace();
  clear_port();

  session.tap.select_chain(2);
  session.tap.select_chain(0x102);  // only the low 8 bits count
  EXPECT_EQ(trace(), "");
  EXPECT_TRUE(port->accesses.empty());

  session.tap.select_chain(NO_CHAIN);
  EXPECT_EQ(trace(), "");
  EXPECT_EQ(session.tap.current_chain(), NO_CHAIN);
  session.tap.select_chain(0x102);
  EXPECT_EQ(trace(),
            "scan in instruction:  0100\n"
            "scan in data:\n0100\n"
            "scan in instruction:  0011\n");
}

class TapCapture : public JtagFixture {
 protected:
  void SetUp() override {
    JtagFixture::SetUp();
    port->model = &tap_;
    session.tap.reset();
  }
  IdcodeDevice device_{0x3F0F0F0F};
  FakeTap tap_{device_};
};

TEST_F(TapCapture, CapturesTheIdCodeBitZeroFirst) {
  session.tap.scan_ir(TAP_IDCODE);
  std::array<std::uint8_t, 4> capture{};
  session.tap.scan_dr(capture.data(), nullptr, 32);
  EXPECT_THAT(capture, ElementsAre(0x0F, 0x0F, 0x0F, 0x3F));
  EXPECT_EQ(tap_.state(), TapState::UpdateDr);
}

TEST_F(TapCapture, CaptureMayShareTheDataBuffer) {
  session.tap.scan_ir(TAP_IDCODE);
  // 38 bits through the 32-bit register: the last six bits out are the first six in.
  std::array<std::uint8_t, 5> buffer{0xAA, 0x55, 0xAA, 0x55, 0xE7};
  session.tap.scan_dr(buffer.data(), buffer.data(), 38);
  EXPECT_EQ(buffer[0], 0x0F);
  EXPECT_EQ(buffer[3], 0x3F);
  // Bits 32..37 carry data bits 0..5 (0xAA -> 0b101010); bits 6 and 7 of the
  // last byte keep the unshifted data bits (0xE7 -> 11).
  EXPECT_EQ(buffer[4], 0xC0 | 0x2A);
  // The trace shows what went in, not what came out.
  EXPECT_EQ(trace(),
            "scan in instruction:  0111\n"
            "scan in data:\n01010101 10101010 01010101 10101010 111001\n");
}

TEST_F(TapCapture, WalksLeaveTheStatesScansStartFrom) {
  session.tap.scan_ir(TAP_IDCODE);
  EXPECT_EQ(tap_.state(), TapState::UpdateIr);
  session.tap.clock(0);
  EXPECT_EQ(tap_.state(), TapState::RunTestIdle);
  session.tap.scan_dr(nullptr, nullptr, 8);
  EXPECT_EQ(tap_.state(), TapState::UpdateDr);
  session.tap.scan_ir(TAP_INTEST);
  EXPECT_EQ(tap_.instruction(), TAP_INTEST);
  session.tap.reset();
  EXPECT_EQ(tap_.state(), TapState::RunTestIdle);
}
