#include "arm/registers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "arm/ice.h"
#include "support/arm_fixture.h"

namespace quillox {

namespace {

struct IndexCase {
  const char* name;
  int index;
};

struct CpsrCase {
  std::uint32_t cpsr;
  const char* flags;    // N Z C V
  const char* control;  // I F T
  const char* mode;
};

}  // namespace

class Registers : public ArmFixture {};

TEST_F(Registers, NamesResolve) {
  const std::vector<IndexCase> cases = {
      {"r7", 7},   {"R15", 15},  {"R16", -1},          {"r07", 7},   {"R1x", 1},   {"R", -1}, {"RX", -1},
      {"sp", 13},  {"Lr", 14},   {"pc", 15},           {"cpsr", 16}, {"R-1", -1},  {"", -1},  {"R0", 0},
      {"PCX", -1}, {"SPSR", -1}, {"r99999999999", -1}, {"R015", 15}, {"CpSr", 16}, {"x", -1},
  };
  for (const IndexCase& c : cases) EXPECT_EQ(register_index(c.name), c.index) << c.name;
  for (int i = 0; i < REGISTER_COUNT; ++i) EXPECT_EQ(register_index(register_name(i)), i);
}

TEST_F(Registers, GetAndSetWorkOnTheCacheByName) {
  EXPECT_TRUE(session.core.registers.set("lr", 0x1234).is_ok());
  EXPECT_TRUE(session.core.registers.set("CPSR", 0x1F).is_ok());
  const Expected<std::uint32_t> value = session.core.registers.get("R14");
  ASSERT_TRUE(value.is_ok());
  EXPECT_EQ(*value, 0x1234u);
  EXPECT_EQ(session.core.registers.regs[REG_CPSR], 0x1Fu);

  // An unknown name is the user's mistake, named in the failure.
  const RegisterCache before = session.core.registers;
  const Expected<std::uint32_t> unknown = session.core.registers.get("R16");
  ASSERT_FALSE(unknown.is_ok());
  EXPECT_EQ(unknown.error().exit_class, ExitClass::kUsage);
  EXPECT_EQ(unknown.error().message, "Unknown register R16");
  const Status refused = session.core.registers.set("bogus", 5);
  ASSERT_FALSE(refused.is_ok());
  EXPECT_EQ(refused.error().exit_class, ExitClass::kUsage);
  EXPECT_EQ(refused.error().message, "Unknown register bogus");
  EXPECT_EQ(session.core.registers.regs, before.regs);
  EXPECT_TRUE(port->accesses.empty());  // the core is never touched
}

TEST_F(Registers, DumpFormat) {
  for (int r = 0; r < 16; ++r)
    session.core.registers.regs[static_cast<std::size_t>(r)] = 0x1000u * static_cast<std::uint32_t>(r) + 0xA;
  ASSERT_TRUE(session.core.registers.set("CPSR", 0x600000D3).is_ok());
  session.core.record_debug_status(0x19);
  EXPECT_EQ(format_registers(session.core.registers, session.core.debug_status()),
            "; THUMB DBG\n"
            "R0 0x0000000A\nR1 0x0000100A\nR2 0x0000200A\nR3 0x0000300A\nR4 0x0000400A\n"
            "R5 0x0000500A\nR6 0x0000600A\nR7 0x0000700A\nR8 0x0000800A\nR9 0x0000900A\n"
            "R10 0x0000A00A\nR11 0x0000B00A\nR12 0x0000C00A\nSP 0x0000D00A\nLR 0x0000E00A\n"
            "PC 0x0000F00A\n"
            "CPSR 0x600000D3 ; -ZC-"
            "--------------------"
            "IF- SUPERVISOR\n");
  session.core.record_debug_status(0);
  EXPECT_EQ(format_registers(session.core.registers, session.core.debug_status()).substr(0, 10), "; ARM RUN\n");
  session.core.record_debug_status(0x01);
  EXPECT_EQ(format_registers(session.core.registers, session.core.debug_status()).substr(0, 10), "; ARM RUN\n");
  session.core.record_debug_status(0x09);
  EXPECT_EQ(format_registers(session.core.registers, session.core.debug_status()).substr(0, 10), "; ARM DBG\n");
}

TEST_F(Registers, CpsrFlagsAndModes) {
  const std::string bits_27_to_8(20, '-');
  const std::vector<CpsrCase> cases = {
      {0x600000D3, "-ZC-", "IF-", " SUPERVISOR\n"}, {0xF0000030, "NZCV", "--T", " USER\n"},
      {0x0FFFFF11, "----", "---", " FIQ\n"},        {0x80000092, "N---", "I--", " IRQ\n"},
      {0x10000057, "---V", "-F-", " ABORT\n"},      {0x0000001B, "----", "---", " UNDEFINED\n"},
      {0x000000FF, "----", "IFT", " SYSTEM\n"},     {0x00000014, "----", "---", " ?????\n"},
      {0x00000000, "----", "---", " ?????\n"},
  };
  for (const CpsrCase& c : cases) {
    ASSERT_TRUE(session.core.registers.set("CPSR", c.cpsr).is_ok());
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", c.cpsr);
    const std::string dump = format_registers(session.core.registers, session.core.debug_status());
    EXPECT_EQ(dump.substr(dump.rfind("CPSR")),
              std::string("CPSR ") + hex + " ; " + c.flags + bits_27_to_8 + c.control + c.mode);
  }
}

TEST_F(Registers, DumpGoesToTheStandardOutputOnly) {
  capture_stdout();
  session.out.stdout_write(format_registers(session.core.registers, session.core.debug_status()));
  EXPECT_EQ(stdout_text(), format_registers(session.core.registers, session.core.debug_status()));
  EXPECT_EQ(trace(), "");
}

}  // namespace quillox
