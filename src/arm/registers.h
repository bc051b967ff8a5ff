#ifndef QUILLOX_ARM_REGISTERS_H
#define QUILLOX_ARM_REGISTERS_H

// The host's copy of the stopped core's registers, their names, and the
// register dump. Whether the copy belongs to a stopped core is told by the
// core's debug status.

#include <array>
#include <span>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quillox {

constexpr int REG_SP = 13;
constexpr int REG_LR = 14;
constexpr int REG_PC = 15;
constexpr int REG_CPSR = 16;
constexpr int REGISTER_COUNT = 17;

// The CPSR's T bit: the core runs Thumb code.
constexpr std::uint32_t CPSR_THUMB = 0x20;

struct RegisterCache {
  // R0-R15 (R15 is the address the core resumes at), then the CPSR.
  std::array<std::uint32_t, REGISTER_COUNT> regs{};

  // Read or change a cached register by name (as register_index reads it). An
  // unknown name is a usage error "Unknown register NAME", and the cache is
  // left alone. The core is not touched.
  Expected<std::uint32_t> get(std::string_view name) const;
  Status set(std::string_view name, std::uint32_t value);
};

// Processor modes (CPSR bits 4-0).
constexpr std::uint32_t CPSR_MODE = 0x1F;
constexpr std::uint32_t MODE_USER = 0x10;
constexpr std::uint32_t MODE_FIQ = 0x11;
constexpr std::uint32_t MODE_IRQ = 0x12;
constexpr std::uint32_t MODE_SUPERVISOR = 0x13;
constexpr std::uint32_t MODE_ABORT = 0x17;
constexpr std::uint32_t MODE_UNDEFINED = 0x1B;
constexpr std::uint32_t MODE_SYSTEM = 0x1F;

// A register of one mode's bank: R8-R14 (FIQ), R13-R14 (the others, User's
// being System's too), or the mode's SPSR.
constexpr int BANKED_SPSR = -1;
struct BankedRegister {
  std::string_view name;  // as GDB shows it: "r13_svc", "spsr_irq"
  std::uint32_t mode;
  int number;  // 8-14, or BANKED_SPSR
};

// The banked registers in the order GDB numbers them: R13-R14 of User mode,
// R8-R14 of FIQ, R13-R14 of IRQ, Supervisor, Abort and Undefined, then the
// SPSRs of FIQ, IRQ, Supervisor, Abort and Undefined.
std::span<const BankedRegister> banked_registers();

// Whether the banked register is one that a core in `mode` shows as its own
// R8-R14 (so the register cache holds it).
bool banked_register_is_current(const BankedRegister& reg, std::uint32_t mode);

// Whether a core given this PC and CPSR runs Thumb code: the CPSR's T bit is set,
// or the PC is odd (the state bit of an interworking address).
constexpr bool resumes_in_thumb(std::uint32_t pc, std::uint32_t cpsr) {
  return (cpsr & CPSR_THUMB) != 0 || (pc & 1) != 0;
}

// "R0".."R12", "SP", "LR", "PC", "CPSR" for 0..16; "" for anything else.
std::string_view register_name(int index);

// 0-16 for a register name, -1 for an unknown one. "R" (any case) and a decimal
// number 0-15 (digits read up to the first non-digit: "r07" and "R1x" count),
// or SP, LR, PC, CPSR in any case.
int register_index(std::string_view name);

// The register dump: state line (from the debug status), R0-PC, and the CPSR
// with its flags and mode.
std::string format_registers(const RegisterCache& cache, std::uint32_t debug_status);

}  // namespace quillox

#endif
