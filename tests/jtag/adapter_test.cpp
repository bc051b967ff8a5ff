#include "jtag/adapter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "frontend/output.h"
#include "jtag/memory_port.h"
#include "support/jtag_fixture.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class AdapterPins : public JtagFixture {};

TEST_F(AdapterPins, TdiReachesThePortOnlyWithTheNextClock) {
  adapter_set_tdi(1);
  EXPECT_TRUE(port->accesses.empty());
  tap_clock(0);
  EXPECT_THAT(port->data_writes(), ElementsAre(0x09, 0x0D));
  EXPECT_EQ(trace(), "1");
}

TEST_F(AdapterPins, TmsHighWithTdiLow) {
  adapter_set_tdi(0);
  tap_clock(1);
  EXPECT_THAT(port->data_writes(), ElementsAre(0x03, 0x07));
}

TEST_F(AdapterPins, ResetAssertionLastsUntilTheNextClock) {
  adapter_set_reset(1);
  tap_clock(0);
  adapter_set_reset(0);
  // 0x00 holds reset; the clock's latch has bit 0 set and so releases it.
  EXPECT_THAT(port->data_writes(), ElementsAre(0x00, 0x01, 0x05, 0x01));
  EXPECT_EQ(port_latch() & 0x01u, 0x01u);
}

TEST_F(AdapterPins, StatusBitSevenIsInvertedTdo) {
  port->scripted_status = {0x7F, 0x80, 0x00, 0xFF};
  EXPECT_EQ(adapter_get_tdo(), 1);
  EXPECT_EQ(adapter_get_tdo(), 0);
  EXPECT_EQ(adapter_get_tdo(), 1);
  EXPECT_EQ(adapter_get_tdo(), 0);
  EXPECT_EQ(port->accesses.front().address, 0x379);
}

TEST_F(AdapterPins, CloseLeavesTheDataRegisterAtOne) {
  tap_clock(1);
  adapter_close();
  EXPECT_EQ(port->data_writes().back(), 0x01);
  EXPECT_TRUE(port->closed);
}

class AdapterOpen : public ::testing::Test {
 protected:
  void SetUp() override { adapter_reset_for_test(); }
  void TearDown() override {
    adapter_reset_for_test();
    set_verbose_level(0);
  }
};

TEST_F(AdapterOpen, PortNamesChooseBaseAddresses) {
  struct Case {
    const char* name;
    std::uint16_t base;
  };
  for (const Case& c : {Case{nullptr, 0x378}, Case{"", 0x378}, Case{"lpt1", 0x378}, Case{"LPT2", 0x278},
                        Case{"Lpt2", 0x278}, Case{"/dev/parport1", 0x278}, Case{"/DEV/PARPORT2", 0x3BC},
                        Case{"lpt3", 0x3BC}}) {
    adapter_reset_for_test();
    auto memory_port = std::make_unique<MemoryPort>();
    MemoryPort* opened = memory_port.get();
    EXPECT_EQ(adapter_open_on(std::move(memory_port), c.name), 0) << (c.name ? c.name : "(null)");
    EXPECT_EQ(lpt_base(), c.base) << (c.name ? c.name : "(null)");
    EXPECT_EQ(opened->base, c.base);
  }
}

TEST_F(AdapterOpen, OpenResetsTheTap) {
  auto memory_port = std::make_unique<MemoryPort>();
  MemoryPort* opened = memory_port.get();
  ASSERT_EQ(adapter_open_on(std::move(memory_port), "lpt1"), 0);
  EXPECT_THAT(opened->data_writes(),
              ElementsAre(0x03, 0x07, 0x03, 0x07, 0x03, 0x07, 0x03, 0x07, 0x03, 0x07, 0x01, 0x05));
}

TEST_F(AdapterOpen, UnknownNameIsRefusedAndKeepsTheBase) {
  adapter_open_on(std::make_unique<MemoryPort>(), "lpt2");
  testing::internal::CaptureStderr();
  EXPECT_EQ(adapter_open_on(std::make_unique<MemoryPort>(), "lpt4"), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unknown device lpt4 for direct access\n");
  EXPECT_EQ(lpt_base(), 0x278);
}

TEST_F(AdapterOpen, NoPortAccessFailsSilentlyWithoutTouchingThePort) {
  auto memory_port = std::make_unique<MemoryPort>();
  memory_port->grant_access = false;
  testing::internal::CaptureStderr();
  EXPECT_EQ(adapter_open_on(std::move(memory_port), "lpt3"), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(lpt_base(), 0x3BC);
}

TEST_F(AdapterOpen, VerbosePortLine) {
  set_verbose_level(1);
  testing::internal::CaptureStderr();
  ASSERT_EQ(adapter_open_on(std::make_unique<MemoryPort>(), ""), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Wiggler at LPT1 - Port 0x378\n");
}

TEST_F(AdapterOpen, UnreachableRemoteServerSaysWhy) {
  testing::internal::CaptureStderr();
  // Port 1 on loopback: nothing listens there for an unprivileged test.
  EXPECT_EQ(adapter_open("tcp:127.0.0.1:1"), -1);
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("Cannot connect to 127.0.0.1:1"));
}
