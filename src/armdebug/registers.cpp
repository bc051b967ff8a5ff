#include "armdebug/registers.h"

#include <cctype>
#include <cstdio>

#include "armdebug/ice.h"
#include "frontend/output.h"

namespace {

RegisterCache g_register_cache;

constexpr std::array<const char*, 16> kNames{"R0", "R1", "R2",  "R3",  "R4", "R5", "R6", "R7",
                                             "R8", "R9", "R10", "R11", "R12", "SP", "LR", "PC"};

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

const char* mode_text(std::uint32_t cpsr) {
  switch (cpsr & 0x1F) {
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

}  // namespace

RegisterCache& register_cache() { return g_register_cache; }

int register_index(std::string_view name) {
  if (name.size() >= 2 && std::toupper(static_cast<unsigned char>(name[0])) == 'R' &&
      std::isdigit(static_cast<unsigned char>(name[1]))) {
    unsigned long number = 0;
    for (std::size_t i = 1; i < name.size() && std::isdigit(static_cast<unsigned char>(name[i])); ++i) {
      number = number * 10 + static_cast<unsigned long>(name[i] - '0');
      if (number > 15) return -1;
    }
    return static_cast<int>(number);
  }
  if (equal_ignoring_case(name, "SP")) return 13;
  if (equal_ignoring_case(name, "LR")) return 14;
  if (equal_ignoring_case(name, "PC")) return REGISTER_PC;
  if (equal_ignoring_case(name, "CPSR")) return REGISTER_CPSR;
  return -1;
}

int register_get(std::string_view name, std::uint32_t& value) {
  int index = register_index(name);
  if (index < 0) return -1;
  value = g_register_cache.regs[static_cast<std::size_t>(index)];
  return 0;
}

int register_set(std::string_view name, std::uint32_t value) {
  int index = register_index(name);
  if (index < 0) return -1;
  g_register_cache.regs[static_cast<std::size_t>(index)] = value;
  return 0;
}

std::string format_registers(std::uint32_t status, const RegisterCache& cache) {
  std::string text = (status & DEBUG_STATUS_THUMB) != 0 ? "; THUMB " : "; ARM ";
  text += status_shows_stopped(status) ? "DBG\n" : "RUN\n";
  char line[64];
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    std::snprintf(line, sizeof line, "%s 0x%08lX\n", kNames[i], static_cast<unsigned long>(cache.regs[i]));
    text += line;
  }
  const std::uint32_t cpsr = cache.regs[REGISTER_CPSR];
  std::snprintf(line, sizeof line, "CPSR 0x%08lX ; ", static_cast<unsigned long>(cpsr));
  text += line;
  auto flag = [&](int bit, char set) { text += ((cpsr >> bit) & 1) != 0 ? set : '-'; };
  flag(31, 'N');
  flag(30, 'Z');
  flag(29, 'C');
  flag(28, 'V');
  text += "--------------------";
  flag(7, 'I');
  flag(6, 'F');
  flag(5, 'T');
  text += mode_text(cpsr);
  return text;
}

void print_registers() { stdout_write(format_registers(debug_status(), g_register_cache)); }
