#include "arm_core.h"

#include <bit>

#include "sim_log.h"

namespace qsim {

namespace {

constexpr std::uint32_t kFlagN = 1u << 31, kFlagZ = 1u << 30, kFlagC = 1u << 29, kFlagV = 1u << 28;
// The status register bits that exist on the ARM7TDMI: flags, I, F, T and mode. The rest
// read as zero whatever MSR writes.
constexpr std::uint32_t kImplementedPsrBits = 0xF00000FF;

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

std::uint32_t rotate_right(std::uint32_t value, unsigned amount) {
  return std::rotr(value, static_cast<int>(amount & 31));
}

std::uint32_t replicate(std::uint32_t value, int size) {
  if (size == 1) return (value & 0xFF) * 0x01010101u;
  if (size == 2) return (value & 0xFFFF) * 0x00010001u;
  return value;
}

}  // namespace

// ---- register file --------------------------------------------------------------------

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

// ---- run control ----------------------------------------------------------------------

namespace {

const char* entry_name(DebugEntry reason) {
  switch (reason) {
    case DebugEntry::Breakpoint: return "breakpoint";
    case DebugEntry::Watchpoint: return "watchpoint";
    case DebugEntry::DebugRequest: return "debug request";
    default: return "system-speed access completed";
  }
}

// A branch to itself that changes nothing else: once taken it is taken for ever.
bool is_plain_branch(const PipelineSlot& slot) {
  if (slot.thumb)
    return (slot.word & 0xF800) == 0xE000 || ((slot.word & 0xF000) == 0xD000 && (slot.word & 0x0E00) != 0x0E00);
  return (slot.word & 0x0F000000) == 0x0A000000;
}

}  // namespace

ArmCore::ArmCore(Bus& memory, EmbeddedIce& ice) : memory_(memory), ice_(ice) { cycles_.reserve(32); }

void ArmCore::system_reset(std::uint32_t start_address) {
  regs_ = RegisterFile{};
  if (start_address & 1) regs_.cpsr |= cpsr_bits::kThumb;
  pc_ = start_address & (regs_.thumb() ? ~1u : ~3u);
  in_debug_ = false;
  spinning_ = false;
  executing_ = decoded_ = fetched_ = PipelineSlot{};
  cycles_.clear();
  cycle_index_ = 0;
  system_speed_sequence_ = 0;
  breakpt_capture_ = false;
  ice_.comms.clear();
  log_event("system reset: core running from 0x%08X, CPSR 0x%08X", pc_, regs_.cpsr);
}

void ArmCore::enter_debug(std::uint32_t next_instruction, DebugEntry reason) {
  in_debug_ = true;
  spinning_ = false;
  executing_ = decoded_ = fetched_ = PipelineSlot{};
  cycles_.clear();
  cycle_index_ = 0;
  system_speed_sequence_ = 0;
  bus_out_ = 0;
  pc_ = next_instruction;
  // How far the prefetch has run past the instruction the core will resume at. A
  // breakpointed instruction reached execute with two more behind it, and a watchpoint is
  // taken the same way on the instruction after the access: the first instruction fed in
  // debug state sits three instructions on (STM of the PC there stores next + 24 in ARM
  // state). A debug request stops on the boundary with the next instruction in decode:
  // two instructions on (next + 20). After a system-speed access the core comes back with
  // the prefetch two instructions past the one after that access.
  unsigned size = regs_.thumb() ? 2 : 4;
  unsigned ahead = reason == DebugEntry::Breakpoint || reason == DebugEntry::Watchpoint ? 3 : 2;
  fetch_address_ = next_instruction + ahead * size;
  breakpt_capture_ = reason == DebugEntry::Watchpoint || reason == DebugEntry::SystemSpeedAccess;
  log_event("debug state entered (%s), next instruction at 0x%08X", entry_name(reason), next_instruction);
}

bool ArmCore::fetch_breaks(std::uint32_t address, std::uint32_t word, bool thumb) const {
  BusAccess access;
  access.address = address;
  access.data = thumb ? (word & 0xFFFF) * 0x00010001u : word;
  access.size = thumb ? 2 : 4;
  access.instruction_fetch = true;
  access.privileged = regs_.mode() != cpsr_bits::kUser;
  return ice_.would_match(access);
}

void ArmCore::check_debug_entry() {
  if (in_debug_ || never_halt_) return;
  if (ice_.debug_request()) {
    enter_debug(pc_, DebugEntry::DebugRequest);
    return;
  }
  if (!ice_.any_enabled()) return;
  bool thumb = regs_.thumb();
  std::uint32_t word = memory_.read_word(pc_);
  if (thumb) word = (pc_ & 2) ? word >> 16 : word & 0xFFFF;
  if (fetch_breaks(pc_, word, thumb)) enter_debug(pc_, DebugEntry::Breakpoint);
}

void ArmCore::branch_exchange(std::uint32_t target) {
  if (target & 1)
    regs_.cpsr |= cpsr_bits::kThumb;
  else
    regs_.cpsr &= ~cpsr_bits::kThumb;
  pc_ = target & (regs_.thumb() ? ~1u : ~3u);
  spinning_ = false;
}

// IRQ and FIQ are taken between instructions: the return address in R14 of the new mode is
// the next instruction's plus 4 in either state (SUBS PC, R14, #4 returns), FIQ before IRQ
// when both wait, and FIQ masks both.
void ArmCore::take_interrupt() {
  const bool fiq = interrupt_lines_->fiq && !(regs_.cpsr & cpsr_bits::kFiqDisable);
  branched_ = false;
  take_exception(fiq ? 0x1Cu : 0x18u, fiq ? cpsr_bits::kFiq : cpsr_bits::kIrq, pc_ + 4);
  if (fiq) regs_.cpsr |= cpsr_bits::kFiqDisable;
  pc_ = branch_target_;
  branched_ = false;
  spinning_ = false;
}

std::uint64_t ArmCore::run(std::uint64_t budget) {
  if (spinning_ && !in_debug_ && interrupt_pending()) spinning_ = false;
  if (in_debug_ || still_ || spinning_) {
    check_debug_entry();
    return 0;
  }
  pipelined_ = false;
  std::uint64_t used = 0;
  while (used < budget) {
    if (!never_halt_ && ice_.debug_request()) {
      enter_debug(pc_, DebugEntry::DebugRequest);
      return used;
    }
    if (interrupt_pending()) {
      take_interrupt();
      used += 3;  // the exception entry refills the pipeline
    }
    if (pc_ - trap_base_ < trap_size_) {
      trap_handler_->on_trap(*this, pc_);
      used += 3;
      if (spinning_ || in_debug_) return used;
      continue;
    }
    bool thumb = regs_.thumb();
    PipelineSlot slot;
    slot.valid = true;
    slot.thumb = thumb;
    slot.address = pc_;
    slot.word = memory_.read(pc_, thumb ? 2 : 4);
    bool watching = !never_halt_ && ice_.any_enabled();
    if (watching) {
      BusAccess fetch;
      fetch.address = pc_;
      fetch.data = thumb ? slot.word * 0x00010001u : slot.word;
      fetch.size = thumb ? 2 : 4;
      fetch.instruction_fetch = true;
      fetch.privileged = regs_.mode() != cpsr_bits::kUser;
      // A breakpointed instruction is not executed: the core stops before it.
      if (ice_.matches(fetch)) {
        enter_debug(pc_, DebugEntry::Breakpoint);
        return used;
      }
    }
    cycles_.clear();
    watch_hit_ = false;
    execute(slot);
    for (cycle_index_ = 0; cycle_index_ < cycles_.size(); ++cycle_index_) {
      BusCycle cycle = cycles_[cycle_index_];
      run_bus_cycle(cycle, BusMode::System);
    }
    ++instructions_;
    used += 1 + cycles_.size() + (branched_ ? 2 : 0);
    std::uint32_t next = branched_ ? branch_target_ : pc_ + (thumb ? 2u : 4u);
    if (branched_ && next == slot.address && cycles_.empty() && is_plain_branch(slot)) {
      spinning_ = true;
      log_event("core spinning on the branch to itself at 0x%08X", next);
      return used;
    }
    pc_ = next;
    if (watch_hit_ && watching) {
      enter_debug(pc_, DebugEntry::Watchpoint);
      return used;
    }
  }
  return used;
}

void ArmCore::debug_clock() {
  if (!in_debug_) return;
  pipelined_ = true;
  clock_cycle(BusMode::Scan);
}

void ArmCore::restart() {
  if (!in_debug_) return;
  std::uint64_t follower = system_speed_sequence_;
  bool follower_pending =
      follower != 0 &&
      ((decoded_.valid && decoded_.sequence == follower) || (fetched_.valid && fetched_.sequence == follower) ||
       (executing_.valid && executing_.sequence == follower && cycle_index_ < cycles_.size()));
  in_debug_ = false;
  spinning_ = false;
  system_speed_sequence_ = 0;
  breakpt_capture_ = false;
  auto leave = [this](const char* how) {
    unsigned size = regs_.thumb() ? 2 : 4;
    pc_ = decoded_.valid ? decoded_.address : fetch_address_ - 2 * size;
    executing_ = decoded_ = fetched_ = PipelineSlot{};
    cycles_.clear();
    cycle_index_ = 0;
    log_event("debug state left%s, running from 0x%08X", how, pc_);
    check_debug_entry();
  };
  if (!follower_pending) {
    leave("");
    return;
  }
  // Leave debug state and run at system speed until the instruction after the
  // BREAKPT-marked one has completed.
  pipelined_ = true;
  std::uint32_t follower_address = 0;
  bool follower_thumb = false;
  bool completed = false;
  for (int cycle = 0; cycle < 256 && !completed; ++cycle) {
    clock_cycle(BusMode::System);
    if (executing_.valid && executing_.sequence == follower) {
      follower_address = executing_.address;
      follower_thumb = executing_.thumb;
      completed = cycle_index_ >= cycles_.size();
    }
  }
  log_event("system-speed instruction 0x%08X at 0x%08X ran", executing_.word, executing_.address);
  if (completed && branched_) {
    leave(" through the return branch");
    return;
  }
  enter_debug(follower_address + (follower_thumb ? 2u : 4u), DebugEntry::SystemSpeedAccess);
}

// ---- pipelined engine -----------------------------------------------------------------

std::uint32_t ArmCore::fetch_word(BusMode mode, std::uint32_t address, bool thumb) {
  if (mode == BusMode::System) return memory_.read(address, thumb ? 2 : 4);
  // In debug state the core takes a Thumb halfword from the half of the data bus that
  // its address selects, as on a little-endian bus.
  if (thumb) return (address & 2) ? scan_word_ >> 16 : scan_word_ & 0xFFFF;
  return scan_word_;
}

void ArmCore::clock_cycle(BusMode mode) {
  if (cycle_index_ < cycles_.size()) {
    BusCycle cycle = cycles_[cycle_index_++];  // a copy: the cycle may queue more cycles
    run_bus_cycle(cycle, mode);
  } else {
    advance_pipeline(mode);
  }
  // The data bus as chain 1 captures it: the word the coming store cycle drives, or else
  // the word last put on the bus through the chain.
  if (cycle_index_ < cycles_.size() && cycles_[cycle_index_].kind == BusCycle::Kind::Store)
    bus_out_ = cycles_[cycle_index_].value;
  else
    bus_out_ = scan_word_;
}

PipelineSlot ArmCore::fetch_slot(BusMode mode) {
  PipelineSlot slot;
  slot.valid = true;
  slot.thumb = regs_.thumb();
  slot.address = fetch_address_;
  slot.word = fetch_word(mode, fetch_address_, slot.thumb);
  slot.breakpt = mode == BusMode::Scan && scan_breakpt_;
  slot.sequence = next_sequence_++;
  if (slot.breakpt) system_speed_sequence_ = slot.sequence + 1;
  fetch_address_ += slot.thumb ? 2 : 4;
  return slot;
}

void ArmCore::advance_pipeline(BusMode mode) {
  PipelineSlot slot = fetch_slot(mode);
  executing_ = decoded_;
  decoded_ = fetched_;
  fetched_ = slot;
  cycles_.clear();
  cycle_index_ = 0;
  branched_ = false;
  if (executing_.valid) execute(executing_);
}

void ArmCore::run_bus_cycle(const BusCycle& cycle, BusMode mode) {
  switch (cycle.kind) {
    case BusCycle::Kind::Load: {
      std::uint32_t value;
      unsigned lane = cycle.address & 3;
      if (mode == BusMode::Scan) {
        std::uint32_t word = scan_word_;
        if (cycle.size == 4)
          value = word;
        else if (cycle.size == 2)
          value = (word >> ((lane & 2) * 8)) & 0xFFFF;
        else
          value = (word >> (lane * 8)) & 0xFF;
      } else {
        value = memory_.read(cycle.size == 4 ? cycle.address & ~3u : cycle.address, cycle.size);
        if (!pipelined_ && ice_.any_enabled()) {
          BusAccess access;
          access.address = cycle.address;
          access.size = cycle.size;
          access.privileged = regs_.mode() != cpsr_bits::kUser && !cycle.user_access;
          if (cycle.size == 4) {
            access.data = value;
          } else {  // the other lanes carry what the memory drives with it
            unsigned shift = 8 * (cycle.address & (cycle.size == 2 ? 2u : 3u));
            std::uint32_t lanes = (cycle.size == 2 ? 0xFFFFu : 0xFFu) << shift;
            access.data = (memory_.read_word(cycle.address) & ~lanes) | (value << shift);
          }
          if (ice_.matches(access)) watch_hit_ = true;
        }
      }
      if (cycle.size == 4) {
        if (cycle.rotate_unaligned) value = rotate_right(value, lane * 8);
      } else if (cycle.sign_extend) {
        if (cycle.size == 2 && (value & 0x8000)) value |= 0xFFFF0000u;
        if (cycle.size == 1 && (value & 0x80)) value |= 0xFFFFFF00u;
      }
      if (cycle.reg == 15)
        pending_pc_ = value;
      else if (cycle.user_bank)
        regs_.set_user_reg(cycle.reg, value);
      else
        regs_.r[cycle.reg] = value;
      break;
    }
    case BusCycle::Kind::Store:
      if (mode == BusMode::System) {
        memory_.write(cycle.address, cycle.value, cycle.size);
        if (!pipelined_ && ice_.any_enabled()) {
          BusAccess access;
          access.address = cycle.address;
          access.data = cycle.value;
          access.size = cycle.size;
          access.write = true;
          access.privileged = regs_.mode() != cpsr_bits::kUser && !cycle.user_access;
          if (ice_.matches(access)) watch_hit_ = true;
        }
      }
      break;
    case BusCycle::Kind::Internal:
      if (cycle.branch_to_loaded_pc) {
        if (cycle.restore_cpsr && regs_.has_spsr()) regs_.set_cpsr(regs_.spsr());
        write_pc(pending_pc_);
      }
      break;
    case BusCycle::Kind::Refill: {
      PipelineSlot slot = fetch_slot(mode);
      decoded_ = fetched_;
      fetched_ = slot;
      break;
    }
  }
}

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

// Thumb instructions run as the ARM instructions they stand for; branches, BL and SWI,
// which have no ARM equivalent of the same width, run here.
void ArmCore::execute_thumb(const PipelineSlot& slot) {
  std::uint32_t h = slot.word & 0xFFFF;
  std::uint32_t rd = h & 7, rs = (h >> 3) & 7, rb = rs, ro = (h >> 6) & 7;
  std::uint32_t arm = 0;
  switch (h >> 13) {
    case 0:
      if ((h >> 11) == 3) {                                           // add/subtract register or 3-bit immediate
        std::uint32_t op = (h & 0x0200) ? 0x00500000u : 0x00900000u;  // SUBS : ADDS
        arm = 0xE0000000u | op | (rs << 16) | (rd << 12) | ((h & 0x0400) ? (0x02000000u | ro) : ro);
      } else {  // move shifted register: MOVS Rd, Rs, <shift> #offset
        arm = 0xE1B00000u | (rd << 12) | (((h >> 6) & 0x1F) << 7) | (((h >> 11) & 3) << 5) | rs;
      }
      break;
    case 1: {  // MOV/CMP/ADD/SUB with an 8-bit immediate
      std::uint32_t r = (h >> 8) & 7, imm = h & 0xFF;
      static constexpr std::uint32_t kOps[4] = {0xE3B00000u, 0xE3500000u, 0xE2900000u, 0xE2500000u};
      arm = kOps[(h >> 11) & 3] | (r << 16) | (r << 12) | imm;
      if (((h >> 11) & 3) == 0) arm &= ~0x000F0000u;
      if (((h >> 11) & 3) == 1) arm &= ~0x0000F000u;
      break;
    }
    case 2:
      if ((h >> 10) == 0x10) {  // ALU operations
        std::uint32_t base = (rd << 16) | (rd << 12);
        switch ((h >> 6) & 0xF) {
          case 0x0: arm = 0xE0100000u | base | rs; break;                    // ANDS
          case 0x1: arm = 0xE0300000u | base | rs; break;                    // EORS
          case 0x2: arm = 0xE1B00010u | (rd << 12) | (rs << 8) | rd; break;  // LSLS Rd, Rd, Rs
          case 0x3: arm = 0xE1B00030u | (rd << 12) | (rs << 8) | rd; break;  // LSRS
          case 0x4: arm = 0xE1B00050u | (rd << 12) | (rs << 8) | rd; break;  // ASRS
          case 0x5: arm = 0xE0B00000u | base | rs; break;                    // ADCS
          case 0x6: arm = 0xE0D00000u | base | rs; break;                    // SBCS
          case 0x7: arm = 0xE1B00070u | (rd << 12) | (rs << 8) | rd; break;  // RORS
          case 0x8: arm = 0xE1100000u | (rd << 16) | rs; break;              // TST
          case 0x9: arm = 0xE2700000u | (rs << 16) | (rd << 12); break;      // NEG: RSBS Rd, Rs, #0
          case 0xA: arm = 0xE1500000u | (rd << 16) | rs; break;              // CMP
          case 0xB: arm = 0xE1700000u | (rd << 16) | rs; break;              // CMN
          case 0xC: arm = 0xE1900000u | base | rs; break;                    // ORRS
          case 0xD: arm = 0xE0100090u | (rd << 16) | (rd << 8) | rs; break;  // MULS Rd, Rs, Rd
          case 0xE: arm = 0xE1D00000u | base | rs; break;                    // BICS
          default: arm = 0xE1F00000u | (rd << 12) | rs; break;               // MVNS
        }
      } else if ((h >> 10) == 0x11) {  // high-register operations and BX
        std::uint32_t hd = rd | ((h >> 4) & 8), hs = (h >> 3) & 0xF;
        switch ((h >> 8) & 3) {
          case 0: arm = 0xE0800000u | (hd << 16) | (hd << 12) | hs; break;  // ADD
          case 1: arm = 0xE1500000u | (hd << 16) | hs; break;               // CMP
          case 2: arm = 0xE1A00000u | (hd << 12) | hs; break;               // MOV
          default: arm = 0xE12FFF10u | hs; break;                           // BX
        }
      } else if ((h >> 11) == 0x09) {  // LDR Rd, [PC, #imm]: the PC word-aligned
        pc_operand_ &= ~3u;
        arm = 0xE59F0000u | (((h >> 8) & 7) << 12) | ((h & 0xFF) << 2);
      } else if (h & 0x0200) {  // STRH/LDRH/LDSB/LDSH with a register offset
        static constexpr std::uint32_t kForms[4] = {0x000000B0u, 0x001000D0u, 0x001000B0u, 0x001000F0u};
        arm = 0xE1800000u | kForms[(h >> 10) & 3] | (rb << 16) | (rd << 12) | ro;
      } else {  // STR/STRB/LDR/LDRB with a register offset
        arm = 0xE7800000u | ((h & 0x0800) ? 0x00100000u : 0u) | ((h & 0x0400) ? 0x00400000u : 0u) | (rb << 16) |
              (rd << 12) | ro;
      }
      break;
    case 3: {  // STR/LDR/STRB/LDRB with a 5-bit immediate offset
      bool byte = h & 0x1000;
      std::uint32_t offset = ((h >> 6) & 0x1F) << (byte ? 0 : 2);
      arm = 0xE5800000u | (byte ? 0x00400000u : 0u) | ((h & 0x0800) ? 0x00100000u : 0u) | (rb << 16) | (rd << 12) |
            offset;
      break;
    }
    case 4:
      if (h & 0x1000) {  // SP-relative load/store
        arm = 0xE58D0000u | ((h & 0x0800) ? 0x00100000u : 0u) | (((h >> 8) & 7) << 12) | ((h & 0xFF) << 2);
      } else {  // STRH/LDRH with a 5-bit immediate offset (in halfwords)
        std::uint32_t offset = ((h >> 6) & 0x1F) << 1;
        arm = 0xE1C000B0u | ((h & 0x0800) ? 0x00100000u : 0u) | (rb << 16) | (rd << 12) | ((offset >> 4) << 8) |
              (offset & 0xF);
      }
      break;
    case 5:
      if (!(h & 0x1000)) {  // ADD Rd, PC|SP, #imm (the PC word-aligned)
        if (!(h & 0x0800)) pc_operand_ &= ~3u;
        arm = 0xE2800F00u | ((h & 0x0800) ? (13u << 16) : (15u << 16)) | (((h >> 8) & 7) << 12) | (h & 0xFF);
      } else if ((h & 0x0F00) == 0x0000) {  // ADD/SUB SP, #imm
        arm = ((h & 0x80) ? 0xE24DDF00u : 0xE28DDF00u) | (h & 0x7F);
      } else if ((h & 0x0600) == 0x0400) {  // PUSH {list, LR} / POP {list, PC}
        std::uint32_t list = h & 0xFF;
        if (h & 0x0800)
          arm = 0xE8BD0000u | list | ((h & 0x0100) ? 0x8000u : 0u);
        else
          arm = 0xE92D0000u | list | ((h & 0x0100) ? 0x4000u : 0u);
      } else {
        undefined(slot);
        return;
      }
      break;
    case 6:
      if (!(h & 0x1000)) {  // STMIA/LDMIA Rb!, {list}
        arm = 0xE8A00000u | ((h & 0x0800) ? 0x00100000u : 0u) | (((h >> 8) & 7) << 16) | (h & 0xFF);
        break;
      }
      {
        unsigned condition = (h >> 8) & 0xF;
        if (condition == 0xF) {
          take_exception(0x08, cpsr_bits::kSupervisor, slot.address + 2);  // SWI
        } else if (condition == 0xE) {
          undefined(slot);
        } else if (condition_passes(condition)) {
          std::uint32_t offset = (h & 0xFF) << 1;
          if (offset & 0x100) offset |= 0xFFFFFE00u;
          write_pc(pc_operand_ + offset);
        }
      }
      return;
    default:
      switch ((h >> 11) & 3) {
        case 0: {  // B
          std::uint32_t offset = (h & 0x7FF) << 1;
          if (offset & 0x800) offset |= 0xFFFFF000u;
          write_pc(pc_operand_ + offset);
          return;
        }
        case 2: {  // BL, first half: LR = PC + (offset << 12)
          std::uint32_t offset = (h & 0x7FF) << 12;
          if (offset & 0x400000) offset |= 0xFF800000u;
          regs_.r[14] = pc_operand_ + offset;
          return;
        }
        case 3: {  // BL, second half: branch to LR + (offset << 1), LR = next instruction | 1
          std::uint32_t target = regs_.r[14] + ((h & 0x7FF) << 1);
          regs_.r[14] = (slot.address + 2) | 1;
          write_pc(target);
          return;
        }
        default: undefined(slot); return;
      }
  }
  execute_arm(arm, slot);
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
