#include "register_file.h"

namespace qsim {

namespace {

unsigned bank_of(std::uint32_t mode) {
  switch (mode) {
    case cpsr_bits::kFiq: return 1;
    case cpsr_bits::kIrq: return 2;
    case cpsr_bits::kSupervisor: return 3;
    case cpsr_bits::kAbort: return 4;
    case cpsr_bits::kUndefined: return 5;
    default: return 0;  // user, system and unknown modes share the user bank
  }
}

}  // namespace

void RegisterFile::set_cpsr(std::uint32_t value) {
  unsigned old_bank = bank_of(mode());
  unsigned new_bank = bank_of(value & cpsr_bits::kModeMask);
  if (old_bank != new_bank) {
    banked_r13[old_bank] = r[13];
    banked_r14[old_bank] = r[14];
    if (old_bank == 1) {
      for (std::size_t i = 0; i < 5; ++i) {
        fiq_r8_r12[i] = r[8 + i];
        r[8 + i] = user_r8_r12[i];
      }
    }
    if (new_bank == 1) {
      for (std::size_t i = 0; i < 5; ++i) {
        user_r8_r12[i] = r[8 + i];
        r[8 + i] = fiq_r8_r12[i];
      }
    }
    r[13] = banked_r13[new_bank];
    r[14] = banked_r14[new_bank];
  }
  cpsr = value;
}

bool RegisterFile::has_spsr() const { return bank_of(mode()) != 0; }
std::uint32_t RegisterFile::spsr() const { return has_spsr() ? banked_spsr[bank_of(mode())] : cpsr; }
void RegisterFile::set_spsr(std::uint32_t value) {
  if (has_spsr()) banked_spsr[bank_of(mode())] = value;
}

std::uint32_t RegisterFile::user_reg(unsigned n) const {
  unsigned bank = bank_of(mode());
  if (n >= 8 && n <= 12 && bank == 1) return user_r8_r12[n - 8];
  if ((n == 13 || n == 14) && bank != 0) return n == 13 ? banked_r13[0] : banked_r14[0];
  return r[n & 15];
}

void RegisterFile::set_user_reg(unsigned n, std::uint32_t value) {
  unsigned bank = bank_of(mode());
  if (n >= 8 && n <= 12 && bank == 1)
    user_r8_r12[n - 8] = value;
  else if ((n == 13 || n == 14) && bank != 0)
    (n == 13 ? banked_r13[0] : banked_r14[0]) = value;
  else
    r[n & 15] = value;
}

}  // namespace qsim
