// IRQ and FIQ as a chip's interrupt controller drives them into the core: the exception
// entry (vector, mode, banked registers, SPSR, I and F), masking, FIQ's priority, and the
// return with SUBS PC, R14, #4 to the interrupted instruction in its own state.
#include <gtest/gtest.h>

#include "arm_core.h"
#include "embedded_ice.h"
#include "memory.h"

namespace {

constexpr std::uint32_t kProgram = 0x40000000;
constexpr std::uint32_t kBranchToSelf = 0xEAFFFFFE;
constexpr std::uint32_t kSubsPcLr4 = 0xE25EF004;

struct Core {
  qsim::Memory memory;
  qsim::EmbeddedIce ice;
  qsim::ArmCore core{memory, ice};
  qsim::InterruptLines lines;
  // Vectors 0x18 and 0x1C hold `handler`; the program counts in r0 (ADD r0, r0, #1; B back),
  // in ARM or Thumb state, in user mode with both interrupts enabled.
  explicit Core(std::uint32_t handler, bool thumb = false) {
    const std::uint8_t vector[4] = {static_cast<std::uint8_t>(handler), static_cast<std::uint8_t>(handler >> 8),
                                    static_cast<std::uint8_t>(handler >> 16), static_cast<std::uint8_t>(handler >> 24)};
    memory.load(0x18, vector, 4);
    memory.load(0x1C, vector, 4);
    if (thumb) {
      memory.write(kProgram, 0x3001, 2);      // ADDS r0, #1
      memory.write(kProgram + 2, 0xE7FD, 2);  // B back
    } else {
      memory.write(kProgram, 0xE2800001, 4);
      memory.write(kProgram + 4, 0xEAFFFFFD, 4);
    }
    core.connect_interrupts(&lines);
    core.system_reset(kProgram | (thumb ? 1u : 0u));
    core.registers().set_cpsr((core.registers().cpsr & ~0xFFu) | 0x10u | (thumb ? 0x20u : 0u));
    core.registers().r[8] = 0x88;
    core.registers().r[13] = 0x1313;
    core.registers().r[14] = 0x1414;
  }
  qsim::RegisterFile& regs() { return core.registers(); }
};

TEST(CoreInterrupts, EntryBanksTheRegistersSavesTheCpsrAndMasks) {
  struct Case {
    const char* what;
    bool irq, fiq, thumb;
    std::uint32_t vector, mode, masks;
  };
  const Case cases[] = {
      {"IRQ from ARM", true, false, false, 0x18, 0x12, 0x80},
      {"IRQ from Thumb", true, false, true, 0x18, 0x12, 0x80},
      {"FIQ from ARM", false, true, false, 0x1C, 0x11, 0xC0},
      {"FIQ from Thumb", false, true, true, 0x1C, 0x11, 0xC0},
      {"FIQ first when both wait", true, true, false, 0x1C, 0x11, 0xC0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Core t(kBranchToSelf, c.thumb);
    t.core.run(4);  // one instruction (2 clocks in Thumb), then
    const std::uint32_t next = t.core.resume_address();
    const std::uint32_t before = t.regs().cpsr;
    t.lines.irq = c.irq;
    t.lines.fiq = c.fiq;
    t.core.run(1);
    EXPECT_EQ(t.core.resume_address(), c.vector);
    EXPECT_EQ(t.regs().mode(), c.mode);
    EXPECT_EQ(t.regs().cpsr & 0xE0u, c.masks) << "ARM state, I set, F set only for FIQ";
    EXPECT_EQ(t.regs().spsr(), before);
    EXPECT_EQ(t.regs().r[14], next + 4);
    EXPECT_EQ(t.regs().user_reg(13), 0x1313u);
    EXPECT_EQ(t.regs().user_reg(14), 0x1414u);
    EXPECT_EQ(t.regs().user_reg(8), 0x88u);
    EXPECT_EQ(t.regs().r[8] == 0x88u, c.mode == 0x12) << "FIQ mode has its own r8";
  }
}

TEST(CoreInterrupts, MaskedLinesWaitAndAnUnmaskedOneWakesASpinningCore) {
  Core t(kBranchToSelf);
  t.regs().set_cpsr(t.regs().cpsr | 0xC0u);
  t.lines.irq = t.lines.fiq = true;
  t.core.run(100);
  EXPECT_EQ(t.regs().mode(), 0x10u);
  EXPECT_GT(t.regs().r[0], 10u);
  // A core in a branch to itself is idle until an interrupt it takes arrives.
  t.regs().set_cpsr(t.regs().cpsr & ~0x80u);
  t.lines.fiq = false;
  t.memory.write(kProgram + 4, kBranchToSelf, 4);
  t.core.run(100);
  EXPECT_EQ(t.regs().mode(), 0x12u);
  EXPECT_EQ(t.core.resume_address(), 0x18u);
}

TEST(CoreInterrupts, SubsPcLrFourReturnsToTheInterruptedInstructionInItsState) {
  for (bool thumb : {false, true}) {
    SCOPED_TRACE(thumb ? "Thumb" : "ARM");
    Core t(kSubsPcLr4, thumb);
    t.core.run(4);
    const std::uint32_t next = t.core.resume_address();
    const std::uint32_t cpsr = t.regs().cpsr;
    const std::uint32_t count = t.regs().r[0];
    t.lines.irq = true;
    t.core.run(1);  // the entry and the handler's SUBS
    t.lines.irq = false;
    EXPECT_EQ(t.core.resume_address(), next);
    EXPECT_EQ(t.regs().cpsr, cpsr);
    EXPECT_EQ(t.regs().r[0], count);
    t.core.run(10);
    EXPECT_GT(t.regs().r[0], count) << "the interrupted loop runs on";
  }
}

}  // namespace
