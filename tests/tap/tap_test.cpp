#include "tap/tap.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "session/session.h"
#include "support/fake_tap.h"
#include "support/jtag_fixture.h"

namespace quillox {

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
  EXPECT_EQ(port->status_reads(), 0);  // nobody reads what the instruction register shifts out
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
  EXPECT_TRUE(session.tap.scan_dr(nullptr, &data, 4).is_ok());
  std::vector<Clock> clocks = clocks_of(port->data_writes());
  ASSERT_EQ(clocks.size(), 8u);  // nbits + 4
  EXPECT_THAT(tms_of(clocks), ElementsAre(1, 0, 0, 0, 0, 0, 1, 1));
  EXPECT_EQ(clocks[3].tdi, 1);
  EXPECT_EQ(clocks[4].tdi, 0);
  EXPECT_EQ(clocks[5].tdi, 1);
  EXPECT_EQ(clocks[6].tdi, 0);
  // Clock 8 (to Update-DR) keeps TDI at the last bit's level.
  EXPECT_EQ(clocks[7].tdi, 0);
  EXPECT_EQ(port->status_reads(), 0);  // no capture: TDO is not sampled
  EXPECT_EQ(trace(), "scan in data:\n1010\n");
}

TEST_F(TapSequencer, DataTraceGroupsBytes) {
  // The EmbeddedICE frame that writes 0x100 to register 12 (0x2C with the write bit).
  const std::array<std::uint8_t, 5> frame{0x00, 0x01, 0x00, 0x00, 0x2C};
  EXPECT_TRUE(session.tap.scan_dr(nullptr, frame.data(), 38).is_ok());
  EXPECT_TRUE(session.tap.scan_dr(nullptr, nullptr, 32).is_ok());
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

// TDI -> two TAPs (IR 2 and 3) -> the ARM7TDMI -> one TAP (IR 8) -> TDO: the
// bits for the TAP nearest TDO go first, and a reset leaves the others outside
// BYPASS until an instruction scan puts them back.
TEST_F(TapSequencer, OtherTapsOnTheChainGetBypassBits) {
  session.tap.set_position({.ir_bits_before = 5, .ir_bits_after = 8, .taps_before = 2, .taps_after = 1});
  session.tap.select_chain(2);
  const std::uint8_t data = 0x5;
  EXPECT_TRUE(session.tap.scan_dr(nullptr, &data, 4).is_ok());
  EXPECT_EQ(trace(),
            "scan in instruction:  11111111 01001111 1\n"
            "scan in data:\n0010000\n"
            "scan in instruction:  11111111 00111111 1\n"
            "scan in data:\n0101000\n");
  clear_trace();
  clear_port();
  session.tap.reset();
  EXPECT_TRUE(session.tap.scan_dr(nullptr, &data, 4).is_ok());
  EXPECT_EQ(trace(),
            "scan in instruction:  11111111 01111111 1\n"
            "scan in data:\n0101000\n");
  EXPECT_EQ(clocks_of(port->data_writes()).size(), 6u + (5 + 17) + (4 + 7));
  clear_trace();
  // The whole chain, as it is, for the tools that address it.
  const std::uint8_t ones = 0x7F;
  session.tap.scan_chain_dr(nullptr, &ones, 7);
  EXPECT_EQ(trace(), "scan in data:\n1111111\n");
  EXPECT_EQ(session.tap.current_chain(), NO_CHAIN);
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
  EXPECT_TRUE(session.tap.scan_dr(capture.data(), nullptr, 32).is_ok());
  EXPECT_THAT(capture, ElementsAre(0x0F, 0x0F, 0x0F, 0x3F));
  EXPECT_EQ(tap_.state(), TapState::UpdateDr);
}

TEST_F(TapCapture, CaptureMayShareTheDataBuffer) {
  session.tap.scan_ir(TAP_IDCODE);
  // 38 bits through the 32-bit register: the last six bits out are the first six in.
  std::array<std::uint8_t, 5> buffer{0xAA, 0x55, 0xAA, 0x55, 0xE7};
  EXPECT_TRUE(session.tap.scan_dr(buffer.data(), buffer.data(), 38).is_ok());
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
  EXPECT_TRUE(session.tap.scan_dr(nullptr, nullptr, 8).is_ok());
  EXPECT_EQ(tap_.state(), TapState::UpdateDr);
  session.tap.scan_ir(TAP_INTEST);
  EXPECT_EQ(tap_.instruction(), TAP_INTEST);
  session.tap.reset();
  EXPECT_EQ(tap_.state(), TapState::RunTestIdle);
}

TEST_F(TapCapture, PortAccessesPerBitDependOnWhetherTheCaptureIsWanted) {
  constexpr int kBits = 100;
  const std::vector<std::uint8_t> data(13, 0x5A);
  session.tap.scan_ir(TAP_IDCODE);
  clear_port();
  EXPECT_TRUE(session.tap.scan_dr(nullptr, data.data(), kBits).is_ok());
  // Two writes per clock (the walk's four clocks and one per bit), no read.
  EXPECT_EQ(port->accesses.size(), 2u * (kBits + 4));
  EXPECT_EQ(port->status_reads(), 0);

  clear_port();
  std::vector<std::uint8_t> capture(13);
  EXPECT_TRUE(session.tap.scan_dr(capture.data(), data.data(), kBits).is_ok());
  EXPECT_EQ(port->accesses.size(), 3u * kBits + 2u * 4);
  // Each shift clock's two writes are followed by the status read of its bit.
  for (int bit = 0; bit < kBits; ++bit) {
    const std::size_t at = 2 * 3 + 3 * static_cast<std::size_t>(bit);
    ASSERT_TRUE(port->accesses[at].is_write && port->accesses[at + 1].is_write) << bit;
    ASSERT_FALSE(port->accesses[at + 2].is_write) << bit;
    ASSERT_EQ(port->accesses[at + 2].address, 0x379) << bit;
  }
  EXPECT_EQ(capture[0], 0x0F);
  EXPECT_EQ(port->collect_calls, 1);
}

TEST_F(TapCapture, DeferredCapturesArriveTogetherInTheirOwnOrder) {
  session.tap.scan_ir(TAP_IDCODE);
  const CaptureTicket first = session.tap.scan_dr_deferred(nullptr, 32);
  session.tap.clock(0);  // Run-Test/Idle; the next Capture-DR loads the code again
  const std::uint8_t ones = 0xFF;
  EXPECT_TRUE(session.tap.scan_dr(nullptr, &ones, 8).is_ok());  // shifts 0x0F out unseen, 0xFF in
  const CaptureTicket second = session.tap.scan_dr_deferred(nullptr, 12);
  EXPECT_EQ(port->collect_calls, 0);

  std::array<std::uint8_t, 2> twelve{};
  EXPECT_TRUE(session.tap.take(second, twelve.data()).is_ok());
  EXPECT_EQ(port->collect_calls, 1);  // one wait for both
  EXPECT_THAT(twelve, ElementsAre(0x0F, 0x0F));
  std::array<std::uint8_t, 4> code{};
  EXPECT_TRUE(session.tap.take(first, code.data()).is_ok());
  EXPECT_EQ(port->collect_calls, 1);
  EXPECT_THAT(code, ElementsAre(0x0F, 0x0F, 0x0F, 0x3F));
  EXPECT_EQ(port->status_reads(), 32 + 12);
  // A ticket serves once.
  EXPECT_FALSE(session.tap.take(first, code.data()).is_ok());
  // The trace is that of the same scans made one by one.
  EXPECT_EQ(trace(),
            "scan in instruction:  0111\n"
            "scan in data:\n00000000 00000000 00000000 00000000 \n"
            "scan in data:\n11111111 \n"
            "scan in data:\n00000000 0000\n");
}

TEST_F(TapCapture, ALostLinkStopsEveryScan) {
  session.tap.scan_ir(TAP_IDCODE);
  const CaptureTicket queued = session.tap.scan_dr_deferred(nullptr, 32);
  clear_port();
  clear_trace();
  port->lose_link();
  const std::uint64_t faults = session.tap.link_faults();

  std::array<std::uint8_t, 4> code{};
  EXPECT_FALSE(session.tap.take(queued, code.data()).is_ok());  // it was queued, but the answers never came whole
  EXPECT_TRUE(session.tap.link_failed());
  session.tap.select_chain(2);
  session.tap.scan_ir(TAP_RESTART);
  EXPECT_FALSE(session.tap.scan_dr(nullptr, code.data(), 32).is_ok());
  EXPECT_FALSE(session.tap.scan_dr(code.data(), code.data(), 32).is_ok());
  session.tap.clock(0);
  session.tap.reset();
  const Expected<std::uint32_t> idcode = session.tap.read_idcode();
  ASSERT_FALSE(idcode.is_ok());
  EXPECT_EQ(idcode.error().exit_class, ExitClass::kAdapterFailure);
  EXPECT_EQ(idcode.error().message, "");  // the link's backend has said it

  EXPECT_TRUE(port->accesses.empty());
  EXPECT_EQ(trace(), "");
  EXPECT_GT(session.tap.link_faults(), faults);
}

}  // namespace quillox
