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
  EXPECT_NE(session.cable.levels() & kPinNsrst, 0);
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
    // A missing name is an empty one.
    EXPECT_TRUE(fresh.open_on(std::move(memory_port), c.name ? c.name : "").is_ok()) << (c.name ? c.name : "(null)");
    EXPECT_EQ(fresh.cable.base(), c.base) << (c.name ? c.name : "(null)");
    EXPECT_EQ(opened->base, c.base);
  }
}

TEST_F(AdapterOpen, OpenResetsTheTap) {
  auto memory_port = std::make_unique<MemoryPort>();
  MemoryPort* opened = memory_port.get();
  ASSERT_TRUE(session.open_on(std::move(memory_port), "lpt1").is_ok());
  EXPECT_THAT(opened->data_writes(),
              ElementsAre(0x03, 0x07, 0x03, 0x07, 0x03, 0x07, 0x03, 0x07, 0x03, 0x07, 0x01, 0x05));
}

TEST_F(AdapterOpen, UnknownNameIsRefusedAndKeepsTheBase) {
  ASSERT_TRUE(session.open_on(std::make_unique<MemoryPort>(), "lpt2").is_ok());
  testing::internal::CaptureStderr();
  const Status opened = session.open_on(std::make_unique<MemoryPort>(), "lpt4");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message + "\n", "Unknown device lpt4 for direct access\n");
  EXPECT_EQ(opened.error().exit_class, ExitClass::kAdapterFailure);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(session.cable.base(), 0x278);
}

TEST_F(AdapterOpen, NoPortAccessFailsSilentlyWithoutTouchingThePort) {
  auto memory_port = std::make_unique<MemoryPort>();
  memory_port->grant_access = false;
  testing::internal::CaptureStderr();
  const Status opened = session.open_on(std::move(memory_port), "lpt3");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message, "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(session.cable.base(), 0x3BC);
}

TEST_F(AdapterOpen, VerbosePortLine) {
  session.out.set_verbose_level(1);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(session.open_on(std::make_unique<MemoryPort>(), "").is_ok());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Wiggler at LPT1 - Port 0x378\n");
}

TEST_F(AdapterOpen, NumericBaseReachesThePortAtThatAddress) {
  session.out.set_verbose_level(1);
  auto memory_port = std::make_unique<MemoryPort>();
  MemoryPort* opened = memory_port.get();
  testing::internal::CaptureStderr();
  ASSERT_TRUE(session.open_on(std::move(memory_port), "0xD010").is_ok());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Wiggler at 0xD010 - Port 0xD010\n");
  EXPECT_EQ(opened->base, 0xD010);
  // The TAP reset went to the data register there; TDO is read one above it.
  EXPECT_EQ(opened->accesses.front(), (PortAccess{true, 0xD010, 0x03}));
  EXPECT_EQ(session.cable.get_tdo(), 0);
  EXPECT_EQ(opened->accesses.back().address, 0xD011);
  for (const char* name : {"0x1", "0xfffe", "0X3bc"}) {
    Session fresh{nullptr};
    EXPECT_TRUE(fresh.open_on(std::make_unique<MemoryPort>(), name).is_ok()) << name;
  }
}

TEST_F(AdapterOpen, BasesThatCannotBeAPortAreRefused) {
  for (const char* name : {"0x0", "0x0000", "0xFFFF", "0x10000", "0x123456789", "0xD01G", "0x-1"}) {
    const Status opened = session.open_on(std::make_unique<MemoryPort>(), name);
    ASSERT_FALSE(opened) << name;
    // Malformed before anything is opened: a usage error.
    EXPECT_EQ(opened.error().exit_class, ExitClass::kUsage) << name;
    EXPECT_EQ(opened.error().message + "\n",
              std::string(name) + " cannot be a port base: give one from 0x1 to 0xFFFE\n");
  }
  EXPECT_FALSE(session.cable.attached());
}

TEST_F(AdapterOpen, UnreachableRemoteServerSaysWhy) {
  // Port 1 on loopback: nothing listens there for an unprivileged test.
  const Status opened = session.open("tcp:127.0.0.1:1");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().exit_class, ExitClass::kAdapterFailure);
  EXPECT_THAT(opened.error().message, HasSubstr("Cannot connect to 127.0.0.1:1"));
}

}  // namespace quillox
