#include "arm_core.h"

#include "arm_core_internal.h"
#include "sim_log.h"

namespace qsim {

using namespace core_detail;

// A write to the PC. On the pipelined engine it empties the pipeline and two fetch cycles
// refill it from the target.
void ArmCore::write_pc(std::uint32_t target) {
  target &= regs_.thumb() ? ~1u : ~3u;
  branched_ = true;
  branch_target_ = target;
  if (!pipelined_) return;
  decoded_.valid = false;
  fetched_.valid = false;
  fetch_address_ = target;
  BusCycle refill;
  refill.kind = BusCycle::Kind::Refill;
  cycles_.push_back(refill);
  cycles_.push_back(refill);
}

void ArmCore::take_exception(std::uint32_t vector, std::uint32_t mode, std::uint32_t return_address) {
  std::uint32_t old = regs_.cpsr;
  // ARM state, the new mode, IRQ disabled (FIQ too for reset and FIQ).
  regs_.set_cpsr((old & ~(cpsr_bits::kModeMask | cpsr_bits::kThumb)) | mode | cpsr_bits::kIrqDisable);
  regs_.set_spsr(old);
  regs_.r[14] = return_address;
  write_pc(vector);
}

void ArmCore::undefined(const PipelineSlot& slot) {
  log_event("undefined instruction 0x%08X at 0x%08X", slot.word, slot.address);
  take_exception(0x04, cpsr_bits::kUndefined, slot.address + (slot.thumb ? 2u : 4u));
}

// ---- instructions ---------------------------------------------------------------------

bool ArmCore::condition_passes(unsigned condition) const {
  std::uint32_t f = regs_.cpsr;
  bool n = f & kFlagN, z = f & kFlagZ, c = f & kFlagC, v = f & kFlagV;
  switch (condition) {
    case 0x0: return z;
    case 0x1: return !z;
    case 0x2: return c;
    case 0x3: return !c;
    case 0x4: return n;
    case 0x5: return !n;
    case 0x6: return v;
    case 0x7: return !v;
    case 0x8: return c && !z;
    case 0x9: return !c || z;
    case 0xA: return n == v;
    case 0xB: return n != v;
    case 0xC: return !z && n == v;
    case 0xD: return z || n != v;
    case 0xE: return true;
    default: return false;  // NV: never on this architecture version
  }
}

void ArmCore::execute(const PipelineSlot& slot) {
  branched_ = false;
  if (slot.thumb) {
    pc_operand_ = slot.address + 4;
    store_pc_ = slot.address + 6;
    execute_thumb(slot);
    return;
  }
  // The PC reads as the instruction's address + 8; STR and STM store address + 12.
  pc_operand_ = slot.address + 8;
  store_pc_ = slot.address + 12;
  if (!condition_passes(slot.word >> 28)) return;
  execute_arm(slot.word, slot);
}

void ArmCore::execute_arm(std::uint32_t i, const PipelineSlot& slot) {
  switch ((i >> 25) & 7) {
    case 0:
      if ((i & 0x0FFFFFF0) == 0x012FFF10) {  // BX
        std::uint32_t target = reg_read(i & 0xF);
        if (target & 1)
          regs_.cpsr |= cpsr_bits::kThumb;
        else
          regs_.cpsr &= ~cpsr_bits::kThumb;
        write_pc(target);
      } else if ((i & 0x0FC000F0) == 0x00000090) {
        exec_multiply(i);
      } else if ((i & 0x0F8000F0) == 0x00800090) {
        exec_multiply_long(i);
      } else if ((i & 0x0FB00FF0) == 0x01000090) {
        exec_swap(i);
      } else if ((i & 0x90) == 0x90) {
        // Halfword and signed transfers; LDRD/STRD do not exist on this version.
        if ((i & 0x60) == 0 || ((i & 0x00100000) == 0 && (i & 0x40)))
          undefined(slot);
        else
          exec_halfword_transfer(i, slot);
      } else if ((i & 0x0FBF0FFF) == 0x010F0000 || (i & 0x0FB0FFF0) == 0x0120F000) {
        exec_psr_transfer(i);
      } else if ((i & 0x01900000) == 0x01000000) {
        undefined(slot);  // comparisons without S outside MRS/MSR
      } else {
        exec_data_processing(i);
      }
      return;
    case 1:
      if ((i & 0x0FB0F000) == 0x0320F000)
        exec_psr_transfer(i);
      else if ((i & 0x01900000) == 0x01000000)
        undefined(slot);
      else
        exec_data_processing(i);
      return;
    case 2: exec_single_transfer(i, slot); return;
    case 3:
      if (i & 0x10)
        undefined(slot);
      else
        exec_single_transfer(i, slot);
      return;
    case 4: exec_block_transfer(i, slot); return;
    case 5: {
      std::uint32_t offset = (i & 0x00FFFFFF) << 2;
      if (offset & 0x02000000) offset |= 0xFC000000u;
      if (i & (1u << 24)) regs_.r[14] = slot.address + 4;  // BL
      write_pc(pc_operand_ + offset);
      return;
    }
    case 6:
      undefined(slot);  // LDC/STC: no coprocessor answers
      return;
    default:
      if (i & (1u << 24)) {
        take_exception(0x08, cpsr_bits::kSupervisor, slot.address + 4);  // SWI
      } else {
        exec_coprocessor(i, slot);
      }
      return;
  }
}

void ArmCore::queue_internal() {
  BusCycle internal;
  internal.kind = BusCycle::Kind::Internal;
  cycles_.push_back(internal);
}

void ArmCore::set_nz(std::uint32_t result) {
  std::uint32_t flags = regs_.cpsr & ~(kFlagN | kFlagZ);
  if (result & 0x80000000u) flags |= kFlagN;
  if (result == 0) flags |= kFlagZ;
  regs_.cpsr = flags;
}

std::uint32_t ArmCore::shifter_operand(std::uint32_t i, bool& carry) {
  bool carry_in = regs_.cpsr & kFlagC;
  if (i & (1u << 25)) {
    unsigned rotate = ((i >> 8) & 0xF) * 2;
    std::uint32_t value = rotate_right(i & 0xFF, rotate);
    carry = rotate ? (value >> 31) != 0 : carry_in;
    return value;
  }
  bool by_register = i & 0x10;
  unsigned rm = i & 0xF;
  // A shift by a register takes an extra internal cycle, and the PC reads 4 further on.
  std::uint32_t value = rm == 15 ? pc_operand_ + (by_register ? 4u : 0u) : regs_.r[rm];
  unsigned type = (i >> 5) & 3;
  unsigned amount;
  if (by_register) {
    queue_internal();
    amount = regs_.r[(i >> 8) & 0xF] & 0xFF;
    if (amount == 0) {
      carry = carry_in;
      return value;
    }
  } else {
    amount = (i >> 7) & 0x1F;
    if (amount == 0) {
      switch (type) {
        case 0: carry = carry_in; return value;
        case 1: carry = value >> 31; return 0;
        case 2: carry = value >> 31; return carry ? 0xFFFFFFFFu : 0;
        default:  // RRX
          carry = value & 1;
          return (carry_in ? 0x80000000u : 0) | (value >> 1);
      }
    }
  }
  switch (type) {
    case 0:  // LSL
      if (amount < 32) {
        carry = (value >> (32 - amount)) & 1;
        return value << amount;
      }
      carry = amount == 32 ? (value & 1) : 0;
      return 0;
    case 1:  // LSR
      if (amount < 32) {
        carry = (value >> (amount - 1)) & 1;
        return value >> amount;
      }
      carry = amount == 32 ? (value >> 31) : 0;
      return 0;
    case 2:  // ASR
      if (amount < 32) {
        carry = (value >> (amount - 1)) & 1;
        return static_cast<std::uint32_t>(static_cast<std::int32_t>(value) >> amount);
      }
      carry = value >> 31;
      return carry ? 0xFFFFFFFFu : 0;
    default:  // ROR
      amount &= 31;
      if (amount == 0) {
        carry = value >> 31;
        return value;
      }
      carry = (value >> (amount - 1)) & 1;
      return rotate_right(value, amount);
  }
}

void ArmCore::exec_data_processing(std::uint32_t i) {
  unsigned opcode = (i >> 21) & 0xF;
  bool set_flags = i & (1u << 20);
  unsigned rn = (i >> 16) & 0xF, rd = (i >> 12) & 0xF;
  bool by_register = !(i & (1u << 25)) && (i & 0x10);
  std::uint32_t a = rn == 15 ? pc_operand_ + (by_register ? 4u : 0u) : regs_.r[rn];
  bool shifter_carry = false;
  std::uint32_t op2 = shifter_operand(i, shifter_carry);
  bool carry_in = regs_.cpsr & kFlagC;
  bool carry = shifter_carry, overflow = regs_.cpsr & kFlagV;
  std::uint32_t result = 0;
  auto add = [&](std::uint32_t x, std::uint32_t y, bool c) {
    std::uint64_t wide = static_cast<std::uint64_t>(x) + y + (c ? 1 : 0);
    result = static_cast<std::uint32_t>(wide);
    carry = (wide >> 32) != 0;
    overflow = ((~(x ^ y) & (x ^ result)) >> 31) != 0;
  };
  switch (opcode) {
    case 0x0:
    case 0x8: result = a & op2; break;  // AND, TST
    case 0x1:
    case 0x9: result = a ^ op2; break;  // EOR, TEQ
    case 0x2:
    case 0xA: add(a, ~op2, true); break;  // SUB, CMP
    case 0x3: add(op2, ~a, true); break;  // RSB
    case 0x4:
    case 0xB: add(a, op2, false); break;      // ADD, CMN
    case 0x5: add(a, op2, carry_in); break;   // ADC
    case 0x6: add(a, ~op2, carry_in); break;  // SBC
    case 0x7: add(op2, ~a, carry_in); break;  // RSC
    case 0xC: result = a | op2; break;        // ORR
    case 0xD: result = op2; break;            // MOV
    case 0xE: result = a & ~op2; break;       // BIC
    default: result = ~op2; break;            // MVN
  }
  bool writes_result = opcode < 0x8 || opcode > 0xB;
  if (writes_result && rd == 15) {
    // With S, the SPSR returns to the CPSR (an exception return), state bit included.
    if (set_flags && regs_.has_spsr()) regs_.set_cpsr(regs_.spsr());
    write_pc(result);
    return;
  }
  if (writes_result) regs_.r[rd] = result;
  if (set_flags) {
    std::uint32_t flags = regs_.cpsr & ~(kFlagN | kFlagZ | kFlagC | kFlagV);
    if (result & 0x80000000u) flags |= kFlagN;
    if (result == 0) flags |= kFlagZ;
    if (carry) flags |= kFlagC;
    if (overflow) flags |= kFlagV;
    regs_.cpsr = flags;
  }
}

void ArmCore::exec_psr_transfer(std::uint32_t i) {
  bool use_spsr = i & (1u << 22);
  if ((i & 0x0FBF0FFF) == 0x010F0000) {  // MRS
    unsigned rd = (i >> 12) & 0xF;
    if (rd != 15) regs_.r[rd] = use_spsr ? regs_.spsr() : regs_.cpsr;
    return;
  }
  std::uint32_t value = (i & (1u << 25)) ? rotate_right(i & 0xFF, ((i >> 8) & 0xF) * 2) : regs_.r[i & 0xF];
  std::uint32_t mask = 0;
  if (i & (1u << 16)) mask |= 0x000000FF;
  if (i & (1u << 17)) mask |= 0x0000FF00;
  if (i & (1u << 18)) mask |= 0x00FF0000;
  if (i & (1u << 19)) mask |= 0xFF000000;
  mask &= kImplementedPsrBits;
  if (use_spsr) {
    regs_.set_spsr((regs_.spsr() & ~mask) | (value & mask));
    return;
  }
  if (regs_.mode() == cpsr_bits::kUser) mask &= 0xFF000000;  // user mode may change flags only
  mask &= ~cpsr_bits::kThumb;                                // the T bit is not written by MSR
  regs_.set_cpsr((regs_.cpsr & ~mask) | (value & mask));
}

namespace {
// Internal cycles of the multiplier: one per significant byte of Rs beyond the first
// (early termination on leading zeros or ones).
unsigned multiply_cycles(std::uint32_t rs) {
  if ((rs & 0xFFFFFF00u) == 0 || (rs & 0xFFFFFF00u) == 0xFFFFFF00u) return 1;
  if ((rs & 0xFFFF0000u) == 0 || (rs & 0xFFFF0000u) == 0xFFFF0000u) return 2;
  if ((rs & 0xFF000000u) == 0 || (rs & 0xFF000000u) == 0xFF000000u) return 3;
  return 4;
}
}  // namespace

void ArmCore::exec_multiply(std::uint32_t i) {
  unsigned rd = (i >> 16) & 0xF, rn = (i >> 12) & 0xF, rs = (i >> 8) & 0xF, rm = i & 0xF;
  std::uint32_t result = regs_.r[rm] * regs_.r[rs];
  bool accumulate = i & (1u << 21);
  if (accumulate) result += regs_.r[rn];
  for (unsigned n = multiply_cycles(regs_.r[rs]) + (accumulate ? 1 : 0); n > 0; --n) queue_internal();
  if (rd != 15) regs_.r[rd] = result;
  if (i & (1u << 20)) set_nz(result);  // C and V are left as they were
}

void ArmCore::exec_multiply_long(std::uint32_t i) {
  unsigned hi = (i >> 16) & 0xF, lo = (i >> 12) & 0xF, rs = (i >> 8) & 0xF, rm = i & 0xF;
  bool is_signed = i & (1u << 22), accumulate = i & (1u << 21);
  std::uint64_t product;
  if (is_signed) {
    std::int64_t p =
        static_cast<std::int64_t>(static_cast<std::int32_t>(regs_.r[rm])) * static_cast<std::int32_t>(regs_.r[rs]);
    product = static_cast<std::uint64_t>(p);
  } else {
    product = static_cast<std::uint64_t>(regs_.r[rm]) * regs_.r[rs];
  }
  if (accumulate) product += (static_cast<std::uint64_t>(regs_.r[hi]) << 32) | regs_.r[lo];
  std::uint32_t rs_value = regs_.r[rs];
  unsigned m = is_signed ? multiply_cycles(rs_value)
                         : ((rs_value >> 8) == 0    ? 1u
                            : (rs_value >> 16) == 0 ? 2u
                            : (rs_value >> 24) == 0 ? 3u
                                                    : 4u);
  for (unsigned n = m + 1 + (accumulate ? 1 : 0); n > 0; --n) queue_internal();
  regs_.r[lo] = static_cast<std::uint32_t>(product);
  regs_.r[hi] = static_cast<std::uint32_t>(product >> 32);
  if (i & (1u << 20)) {
    std::uint32_t flags = regs_.cpsr & ~(kFlagN | kFlagZ);
    if (product >> 63) flags |= kFlagN;
    if (product == 0) flags |= kFlagZ;
    regs_.cpsr = flags;
  }
}

void ArmCore::exec_swap(std::uint32_t i) {
  unsigned rn = (i >> 16) & 0xF, rd = (i >> 12) & 0xF, rm = i & 0xF;
  int size = (i & (1u << 22)) ? 1 : 4;
  std::uint32_t address = regs_.r[rn];
  std::uint32_t value = replicate(regs_.r[rm], size);  // read before the load replaces Rd
  // A locked read then write of the same location; the loaded word lands in Rd.
  BusCycle load;
  load.kind = BusCycle::Kind::Load;
  load.address = address;
  load.reg = static_cast<std::uint8_t>(rd);
  load.size = static_cast<std::uint8_t>(size);
  load.rotate_unaligned = size == 4;
  cycles_.push_back(load);
  queue_store(address, value, size, false);
  queue_internal();
}

void ArmCore::queue_load(std::uint32_t address, unsigned reg, int size, bool sign_extend, bool user_access) {
  BusCycle load;
  load.kind = BusCycle::Kind::Load;
  load.address = address;
  load.reg = static_cast<std::uint8_t>(reg);
  load.size = static_cast<std::uint8_t>(size);
  load.sign_extend = sign_extend;
  load.rotate_unaligned = size == 4;
  load.user_access = user_access;
  cycles_.push_back(load);
  BusCycle internal;  // the loaded word reaches the register file
  internal.kind = BusCycle::Kind::Internal;
  internal.branch_to_loaded_pc = reg == 15;
  cycles_.push_back(internal);
}

void ArmCore::queue_store(std::uint32_t address, std::uint32_t value, int size, bool user_access) {
  BusCycle store;
  store.kind = BusCycle::Kind::Store;
  store.address = address;
  store.size = static_cast<std::uint8_t>(size);
  store.value = value;
  store.user_access = user_access;
  cycles_.push_back(store);
}

void ArmCore::exec_single_transfer(std::uint32_t i, const PipelineSlot&) {
  bool register_offset = i & (1u << 25);
  bool pre = i & (1u << 24), up = i & (1u << 23), byte = i & (1u << 22);
  bool writeback_bit = i & (1u << 21), load = i & (1u << 20);
  unsigned rn = (i >> 16) & 0xF, rd = (i >> 12) & 0xF;
  std::uint32_t offset = i & 0xFFF;
  if (register_offset) {
    bool ignored_carry = false;
    // The register form shifts by an immediate exactly like a data-processing operand.
    offset = shifter_operand(i & ~(1u << 25) & ~0x10u, ignored_carry);
  }
  std::uint32_t base = reg_read(rn);
  std::uint32_t moved = up ? base + offset : base - offset;
  std::uint32_t address = pre ? moved : base;
  bool writeback = (!pre || writeback_bit) && rn != 15;
  bool user_access = !pre && writeback_bit;  // LDRT/STRT
  int size = byte ? 1 : 4;
  if (load) {
    if (writeback) regs_.r[rn] = moved;  // before the load, so a loaded base wins
    queue_load(address, rd, size, false, user_access);
    return;
  }
  queue_store(address, replicate(rd == 15 ? store_pc_ : regs_.r[rd], size), size, user_access);
  if (writeback) regs_.r[rn] = moved;
}

void ArmCore::exec_halfword_transfer(std::uint32_t i, const PipelineSlot&) {
  bool pre = i & (1u << 24), up = i & (1u << 23), immediate = i & (1u << 22);
  bool writeback_bit = i & (1u << 21), load = i & (1u << 20);
  unsigned rn = (i >> 16) & 0xF, rd = (i >> 12) & 0xF, kind = (i >> 5) & 3;
  std::uint32_t offset = immediate ? (((i >> 4) & 0xF0) | (i & 0xF)) : reg_read(i & 0xF);
  std::uint32_t base = reg_read(rn);
  std::uint32_t moved = up ? base + offset : base - offset;
  std::uint32_t address = pre ? moved : base;
  bool writeback = (!pre || writeback_bit) && rn != 15;
  if (load) {
    if (writeback) regs_.r[rn] = moved;
    queue_load(address, rd, kind == 2 ? 1 : 2, kind != 1, false);
    return;
  }
  queue_store(address, replicate(rd == 15 ? store_pc_ : regs_.r[rd], 2), 2, false);
  if (writeback) regs_.r[rn] = moved;
}

void ArmCore::exec_block_transfer(std::uint32_t i, const PipelineSlot&) {
  std::uint32_t list = i & 0xFFFF;
  unsigned count = static_cast<unsigned>(std::popcount(list));
  unsigned span = count;
  if (count == 0) {  // an empty list moves the PC alone and the base by 16 words
    list = 0x8000;
    count = 1;
    span = 16;
  }
  bool pre = i & (1u << 24), up = i & (1u << 23), s_bit = i & (1u << 22);
  bool writeback = i & (1u << 21), load = i & (1u << 20);
  unsigned rn = (i >> 16) & 0xF;
  std::uint32_t base = reg_read(rn);
  std::uint32_t lowest = up ? (pre ? base + 4 : base) : (pre ? base - 4 * span : base - 4 * span + 4);
  std::uint32_t final_base = up ? base + 4 * span : base - 4 * span;
  bool loads_pc = load && (list & 0x8000);
  std::uint32_t address = lowest;
  if (load) {
    if (writeback && rn != 15) regs_.r[rn] = final_base;  // a loaded base overrides it
    for (unsigned reg = 0; reg < 16; ++reg) {
      if (!(list & (1u << reg))) continue;
      BusCycle cycle;
      cycle.kind = BusCycle::Kind::Load;
      cycle.address = address;
      cycle.reg = static_cast<std::uint8_t>(reg);
      cycle.user_bank = s_bit && !loads_pc;
      cycles_.push_back(cycle);
      address += 4;
    }
    BusCycle internal;
    internal.kind = BusCycle::Kind::Internal;
    internal.branch_to_loaded_pc = loads_pc;
    internal.restore_cpsr = loads_pc && s_bit;
    cycles_.push_back(internal);
    return;
  }
  // The base is written back after the first store cycle: a base that is not the first
  // register of the list is stored with its new value.
  bool first = true;
  for (unsigned reg = 0; reg < 16; ++reg) {
    if (!(list & (1u << reg))) continue;
    std::uint32_t value = reg == 15 ? store_pc_ : (s_bit ? regs_.user_reg(reg) : regs_.r[reg]);
    if (reg == rn && writeback && !first) value = final_base;
    queue_store(address, value, 4, false);
    address += 4;
    first = false;
  }
  if (writeback && rn != 15) regs_.r[rn] = final_base;
}

void ArmCore::exec_coprocessor(std::uint32_t i, const PipelineSlot& slot) {
  // Only coprocessor 14, the debug comms channel, answers MRC and MCR; everything else
  // finds no coprocessor and takes the undefined-instruction trap.
  if ((i & 0x10) == 0 || ((i >> 8) & 0xF) != 14) {
    undefined(slot);
    return;
  }
  unsigned crn = (i >> 16) & 0xF, rd = (i >> 12) & 0xF;
  CommsChannel& comms = ice_.comms;
  if (i & (1u << 20)) {  // MRC
    std::uint32_t value = 0;
    if (crn == 0)
      value = (kEmbeddedIceVersion << 28) | (comms.to_host_full ? 2u : 0u) | (comms.to_core_full ? 1u : 0u);
    else if (crn == 1) {
      value = comms.to_core;
      comms.to_core_full = false;
    }
    if (rd == 15)
      regs_.cpsr = (regs_.cpsr & 0x0FFFFFFF) | (value & 0xF0000000);
    else
      regs_.r[rd] = value;
  } else if (crn == 1) {  // MCR to the comms data register
    comms.to_host = rd == 15 ? store_pc_ : regs_.r[rd];
    comms.to_host_full = true;
  }
}

}  // namespace qsim
