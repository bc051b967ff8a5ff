#ifndef QUILLOX_ARMDEBUG_REGISTERS_H
#define QUILLOX_ARMDEBUG_REGISTERS_H

// The host's copy of the core's registers R0-R15 and the CPSR, and their names.
// Commands read and change the copy; it goes back into the core when the core
// restarts or when the program ends with the core halted.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

constexpr int REGISTER_PC = 15;
constexpr int REGISTER_CPSR = 16;

struct RegisterCache {
  // 0-15: R0-R15 (13 = SP, 14 = LR, 15 = PC, the address the core resumes at);
  // 16: CPSR.
  std::array<std::uint32_t, 17> regs{};
};

RegisterCache& register_cache();

// 0-16 for R0-R15 (also with leading zeros, reading stops at the first
// non-digit), SP, LR, PC, CPSR in any case; -1 for anything else.
int register_index(std::string_view name);

// 0, or -1 for an unknown name (the value is then untouched / nothing changes).
int register_get(std::string_view name, std::uint32_t& value);
int register_set(std::string_view name, std::uint32_t value);

// The register dump: state line, R0-R15, CPSR with its flags and mode.
std::string format_registers(std::uint32_t status, const RegisterCache& cache);
// Writes the dump for the current debug status to the standard output.
void print_registers();

#endif
