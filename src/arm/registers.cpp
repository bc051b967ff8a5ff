#include "arm/registers.h"

#include <cstdio>

#include "arm/ice.h"
#include "base/text.h"

namespace quillox {

namespace {

constexpr std::array<std::string_view, REGISTER_COUNT> kNames{"R0", "R1",  "R2",  "R3",  "R4", "R5", "R6", "R7",  "R8",
                                                              "R9", "R10", "R11", "R12", "SP", "LR", "PC", "CPSR"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view mode_text(std::uint32_t mode) {
  switch (mode) {
    case 0x10: return " USER\n";
    case 0x11: return " FIQ\n";
    case 0x12: return " IRQ\n";
    case 0x13: return " SUPERVISOR\n";
    case 0x17: return " ABORT\n";
    case 0x1B: return " UNDEFINED\n";
    case 0x1F: return " SYSTEM\n";
    default: return " ?????\n";
  }
}

void append_hex_line(std::string& text, std::string_view prefix, std::uint32_t value, std::string_view suffix) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(value));
  text.append(prefix).append(" ").append(hex).append(suffix);
}

}  // namespace

std::span<const BankedRegister> banked_registers() {
  static constexpr BankedRegister kBanked[] = {
      {"r13_usr", MODE_USER, 13},
      {"r14_usr", MODE_USER, 14},
      {"r8_fiq", MODE_FIQ, 8},
      {"r9_fiq", MODE_FIQ, 9},
      {"r10_fiq", MODE_FIQ, 10},
      {"r11_fiq", MODE_FIQ, 11},
      {"r12_fiq", MODE_FIQ, 12},
      {"r13_fiq", MODE_FIQ, 13},
      {"r14_fiq", MODE_FIQ, 14},
      {"r13_irq", MODE_IRQ, 13},
      {"r14_irq", MODE_IRQ, 14},
      {"r13_svc", MODE_SUPERVISOR, 13},
      {"r14_svc", MODE_SUPERVISOR, 14},
      {"r13_abt", MODE_ABORT, 13},
      {"r14_abt", MODE_ABORT, 14},
      {"r13_und", MODE_UNDEFINED, 13},
      {"r14_und", MODE_UNDEFINED, 14},
      {"spsr_fiq", MODE_FIQ, BANKED_SPSR},
      {"spsr_irq", MODE_IRQ, BANKED_SPSR},
      {"spsr_svc", MODE_SUPERVISOR, BANKED_SPSR},
      {"spsr_abt", MODE_ABORT, BANKED_SPSR},
      {"spsr_und", MODE_UNDEFINED, BANKED_SPSR},
  };
  return kBanked;
}

bool banked_register_is_current(const BankedRegister& reg, std::uint32_t mode) {
  if (reg.number == BANKED_SPSR) return false;
  // System mode uses User mode's registers.
  const std::uint32_t own = mode == MODE_SYSTEM ? MODE_USER : mode;
  if (reg.number <= 12) return (own == MODE_FIQ) == (reg.mode == MODE_FIQ);
  return own == reg.mode;
}

std::string_view register_name(int index) {
  if (index < 0 || index >= REGISTER_COUNT) return {};
  return kNames[static_cast<std::size_t>(index)];
}

int register_index(std::string_view name) {
  if (name.size() >= 2 && ascii_upper(name[0]) == 'R' && is_digit(name[1])) {
    int number = 0;
    for (std::size_t i = 1; i < name.size() && is_digit(name[i]); ++i) {
      number = number * 10 + (name[i] - '0');
      if (number > 15) return -1;  // also keeps long digit runs from overflowing
    }
    return number;
  }
  if (equal_ignoring_case(name, "SP")) return REG_SP;
  if (equal_ignoring_case(name, "LR")) return REG_LR;
  if (equal_ignoring_case(name, "PC")) return REG_PC;
  if (equal_ignoring_case(name, "CPSR")) return REG_CPSR;
  return -1;
}

namespace {

Error unknown_register(std::string_view name) { return usage_error("Unknown register " + std::string(name)); }

}  // namespace

Expected<std::uint32_t> RegisterCache::get(std::string_view name) const {
  const int index = register_index(name);
  if (index < 0) return unknown_register(name);
  return regs[static_cast<std::size_t>(index)];
}

Status RegisterCache::set(std::string_view name, std::uint32_t value) {
  const int index = register_index(name);
  if (index < 0) return unknown_register(name);
  regs[static_cast<std::size_t>(index)] = value;
  return {};
}

std::string format_registers(const RegisterCache& cache, std::uint32_t status) {
  std::string text = (status & DEBUG_STATUS_THUMB) != 0 ? "; THUMB " : "; ARM ";
  text += status_shows_stopped(status) ? "DBG\n" : "RUN\n";
  for (int i = 0; i < 16; ++i)
    append_hex_line(text, kNames[static_cast<std::size_t>(i)], cache.regs[static_cast<std::size_t>(i)], "\n");
  const std::uint32_t cpsr = cache.regs[REG_CPSR];
  append_hex_line(text, "CPSR", cpsr, " ; ");
  auto flag = [cpsr](int bit, char letter) { return ((cpsr >> bit) & 1) != 0 ? letter : '-'; };
  text += flag(31, 'N');
  text += flag(30, 'Z');
  text += flag(29, 'C');
  text += flag(28, 'V');
  text += "--------------------";  // bits 27 to 8
  text += flag(7, 'I');
  text += flag(6, 'F');
  text += flag(5, 'T');
  text += mode_text(cpsr & 0x1F);
  return text;
}

}  // namespace quillox
