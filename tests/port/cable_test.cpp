#include "port/cable.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "session/session.h"
#include "support/memory_port.h"
#include "support/jtag_fixture.h"

namespace quillox {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class AdapterPins : public JtagFixture {};

TEST_F(AdapterPins, TdiReachesThePortOnlyWithTheNextClock) {
  session.cable.set_tdi(1);
  EXPECT_TRUE(port->accesses.empty());
  session.cable.clock(0);
  EXPECT_THAT(port->data_writes(), ElementsAre(0x09, 0x0D));
  // The pins are not traced: the TAP traces the bits it shifts.
  EXPECT_EQ(trace(), "");
}

TEST_F(AdapterPins, TmsHighWithTdiLow) {
  session.cable.set_tdi(0);
  session.cable.clock(1);
  EXPECT_THAT(port->data_writes(), ElementsAre(0x03, 0x07));
}

TEST_F(AdapterPins, ResetAssertionLastsUntilTheNextClock) {
  session.cable.set_reset(1);
  session.cable.clock(0);
  session.cable.set_reset(0);
  // 0x00 holds reset; the clock's latch has bit 0 set and so releases it.
  EXPECT_THAT(port->data_writes(), ElementsAre(0x00, 0x01, 0x05, 0x01));
  EXPECT_EQ(session.cable.latch() & 0x01u, 0x01u);
}

TEST_F(AdapterPins, StatusBitSevenIsInvertedTdo) {
  port->scripted_status = {0x7F, 0x80, 0x00, 0xFF};
  EXPECT_EQ(session.cable.get_tdo(), 1);
  EXPECT_EQ(session.cable.get_tdo(), 0);
  EXPECT_EQ(session.cable.get_tdo(), 1);
  EXPECT_EQ(session.cable.get_tdo(), 0);
  EXPECT_EQ(port->accesses.front().address, 0x379);
}

TEST_F(AdapterPins, CloseLeavesTheDataRegisterAtOne) {
  session.cable.clock(1);
  session.cable.close();
  EXPECT_EQ(port->data_writes().back(), 0x01);
  EXPECT_TRUE(port->closed);
}

class AdapterOpen : public ::testing::Test {
 protected:
  Session session{nullptr};
};

TEST_F(AdapterOpen, PortNamesChooseBaseAddresses) {
  struct Case {
    const char* name;
    std::uint16_t base;
  };
  for (const Case& c :
       {Case{nullptr, 0x378}, Case{"", 0x378}, Case{"lpt1", 0x378}, Case{"LPT2", 0x278}, Case{"Lpt2", 0x278},
        Case{"/dev/parport1", 0x278}, Case{"/DEV/PARPORT2", 0x3BC}, Case{"lpt3", 0x3BC}}) {
    Session fresh{nullptr};
    auto memory_port = std::make_unique<MemoryPort>();
    MemoryPort* opened = memory_port.get();
    EXPECT_EQ(fresh.open_on(std::move(memory_port), c.name), 0) << (c.name ? c.name : "(null)");
    EXPECT_EQ(fresh.cable.base(), c.base) << (c.name ? c.name : "(null)");
    EXPECT_EQ(opened->base, c.base);
  }
}

TEST_F(AdapterOpen, OpenResetsTheTap) {
  auto memory_port = std::make_unique<MemoryPort>();
  MemoryPort* opened = memory_port.get();
  ASSERT_EQ(session.open_on(std::move(memory_port), "lpt1"), 0);
  EXPECT_THAT(opened->data_writes(),
              ElementsAre(0x03, 0x07, 0x03, 0x07, 0x03, 0x07, 0x03, 0x07, 0x03, 0x07, 0x01, 0x05));
}

TEST_F(AdapterOpen, UnknownNameIsRefusedAndKeepsTheBase) {
  session.open_on(std::make_unique<MemoryPort>(), "lpt2");
  testing::internal::CaptureStderr();
  EXPECT_EQ(session.open_on(std::make_unique<MemoryPort>(), "lpt4"), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unknown device lpt4 for direct access\n");
  EXPECT_EQ(session.cable.base(), 0x278);
}

TEST_F(AdapterOpen, NoPortAccessFailsSilentlyWithoutTouchingThePort) {
  auto memory_port = std::make_unique<MemoryPort>();
  memory_port->grant_access = false;
  testing::internal::CaptureStderr();
  EXPECT_EQ(session.open_on(std::move(memory_port), "lpt3"), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(session.cable.base(), 0x3BC);
}

TEST_F(AdapterOpen, VerbosePortLine) {
  session.out.set_verbose_level(1);
  testing::internal::CaptureStderr();
  ASSERT_EQ(session.open_on(std::make_unique<MemoryPort>(), ""), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Wiggler at LPT1 - Port 0x378\n");
}

TEST_F(AdapterOpen, NumericBaseReachesThePortAtThatAddress) {
  session.out.set_verbose_level(1);
  auto memory_port = std::make_unique<MemoryPort>();
  MemoryPort* opened = memory_port.get();
  testing::internal::CaptureStderr();
  ASSERT_EQ(session.open_on(std::move(memory_port), "0xD010"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Wiggler at 0xD010 - Port 0xD010\n");
  EXPECT_EQ(opened->base, 0xD010);
  // The TAP reset went to the data register there; TDO is read one above it.
  EXPECT_EQ(opened->accesses.front(), (PortAccess{true, 0xD010, 0x03}));
  EXPECT_EQ(session.cable.get_tdo(), 0);
  EXPECT_EQ(opened->accesses.back().address, 0xD011);
  for (const char* name : {"0x1", "0xfffe", "0X3bc"}) {
    Session fresh{nullptr};
    EXPECT_EQ(fresh.open_on(std::make_unique<MemoryPort>(), name), 0) << name;
  }
}

TEST_F(AdapterOpen, BasesThatCannotBeAPortAreRefused) {
  for (const char* name : {"0x0", "0x0000", "0xFFFF", "0x10000", "0x123456789", "0xD01G", "0x-1"}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(session.open_on(std::make_unique<MemoryPort>(), name), -1) << name;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string(name) + " cannot be a port base: give one from 0x1 to 0xFFFE\n");
  }
  EXPECT_FALSE(session.cable.attached());
}

TEST_F(AdapterOpen, UnreachableRemoteServerSaysWhy) {
  testing::internal::CaptureStderr();
  // Port 1 on loopback: nothing listens there for an unprivileged test.
  EXPECT_EQ(session.open("tcp:127.0.0.1:1"), -1);
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("Cannot connect to 127.0.0.1:1"));
}

}  // namespace quillox
