// The ARM7TDMI's register file: the sixteen registers of the current mode, the CPSR, and
// the banked copies of the other modes (R8-R12 for FIQ, R13, R14 and the SPSR for each
// exception mode), switched when the mode changes.
#pragma once
#include <array>
#include <cstdint>

namespace qsim {

namespace cpsr_bits {
constexpr std::uint32_t kModeMask = 0x1F;
constexpr std::uint32_t kThumb = 1u << 5;
constexpr std::uint32_t kFiqDisable = 1u << 6;
constexpr std::uint32_t kIrqDisable = 1u << 7;
constexpr std::uint32_t kUser = 0x10, kFiq = 0x11, kIrq = 0x12, kSupervisor = 0x13, kAbort = 0x17, kUndefined = 0x1B,
                        kSystem = 0x1F;
constexpr std::uint32_t kResetValue = 0xD3;
}  // namespace cpsr_bits

struct RegisterFile {
  std::array<std::uint32_t, 16> r{};  // the registers of the current mode
  std::uint32_t cpsr = cpsr_bits::kResetValue;
  std::array<std::uint32_t, 5> user_r8_r12{};  // stored while in FIQ mode
  std::array<std::uint32_t, 5> fiq_r8_r12{};   // stored while not in FIQ mode
  std::array<std::uint32_t, 6> banked_r13{};   // by bank: usr, fiq, irq, svc, abt, und
  std::array<std::uint32_t, 6> banked_r14{};
  std::array<std::uint32_t, 6> banked_spsr{};

  std::uint32_t mode() const { return cpsr & cpsr_bits::kModeMask; }
  bool thumb() const { return (cpsr & cpsr_bits::kThumb) != 0; }
  void set_cpsr(std::uint32_t value);  // switches banks when the mode changes
  bool has_spsr() const;
  std::uint32_t spsr() const;
  void set_spsr(std::uint32_t value);
  std::uint32_t user_reg(unsigned n) const;  // user-mode view, for LDM/STM with the S bit
  void set_user_reg(unsigned n, std::uint32_t value);
};

}  // namespace qsim
