#include "arm_core.h"

#include <bit>

#include "sim_log.h"

namespace qsim {

namespace {

constexpr std::uint32_t kFlagN = 1u << 31, kFlagZ = 1u << 30, kFlagC = 1u << 29, kFlagV = 1u << 28;

int bank_of(std::uint32_t mode) {
    switch (mode) {
    case cpsr_bits::kFiq: return 1;
    case cpsr_bits::kIrq: return 2;
    case cpsr_bits::kSupervisor: return 3;
    case cpsr_bits::kAbort: return 4;
    case cpsr_bits::kUndefined: return 5;
    default: return 0;  // user, system and unknown modes share the user bank
    }
}

std::uint32_t rotate_right(std::uint32_t value, unsigned amount) { return std::rotr(value, static_cast<int>(amount & 31)); }

std::uint32_t replicate(std::uint32_t value, int size) {
    if (size == 1) return (value & 0xFF) * 0x01010101u;
    if (size == 2) return (value & 0xFFFF) * 0x00010001u;
    return value;
}

}  // namespace

// ---- register file --------------------------------------------------------------------

void RegisterFile::set_cpsr(std::uint32_t value) {
    int old_bank = bank_of(mode());
    int new_bank = bank_of(value & cpsr_bits::kModeMask);
    if (old_bank != new_bank) {
        banked_r13[old_bank] = r[13];
        banked_r14[old_bank] = r[14];
        if (old_bank == 1) {
            for (int i = 0; i < 5; ++i) { fiq_r8_r12[i] = r[8 + i]; r[8 + i] = user_r8_r12[i]; }
        }
        if (new_bank == 1) {
            for (int i = 0; i < 5; ++i) { user_r8_r12[i] = r[8 + i]; r[8 + i] = fiq_r8_r12[i]; }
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
    int bank = bank_of(mode());
    if (n >= 8 && n <= 12 && bank == 1) return user_r8_r12[n - 8];
    if ((n == 13 || n == 14) && bank != 0) return n == 13 ? banked_r13[0] : banked_r14[0];
    return r[n & 15];
}

void RegisterFile::set_user_reg(unsigned n, std::uint32_t value) {
    int bank = bank_of(mode());
    if (n >= 8 && n <= 12 && bank == 1) user_r8_r12[n - 8] = value;
    else if ((n == 13 || n == 14) && bank != 0) (n == 13 ? banked_r13[0] : banked_r14[0]) = value;
    else r[n & 15] = value;
}

// ---- run control ----------------------------------------------------------------------

void ArmCore::system_reset() {
    regs_ = RegisterFile{};
    in_debug_ = false;
    executing_ = decoded_ = fetched_ = PipelineSlot{};
    cycles_.clear();
    cycle_index_ = 0;
    system_speed_sequence_ = 0;
    resume_address_ = 0;
    ice_.comms.clear();
    log_event("system reset: core running from 0x00000000, CPSR 0x%08X", regs_.cpsr);
}

void ArmCore::enter_debug(std::uint32_t next_instruction, const char* reason) {
    in_debug_ = true;
    executing_ = decoded_ = fetched_ = PipelineSlot{};
    cycles_.clear();
    cycle_index_ = 0;
    system_speed_sequence_ = 0;
    bus_out_ = 0;
    // The core stops on an instruction boundary with `next_instruction` still to run. Its
    // prefetch has moved two words past it, so the first instruction fed in debug state
    // sits at next + 8 and a store of the PC from there gives next + 20.
    fetch_address_ = next_instruction + 8;
    log_event("debug state entered (%s), next instruction at 0x%08X", reason, next_instruction);
}

void ArmCore::check_debug_entry() {
    if (in_debug_ || never_halt_) return;
    if (ice_.debug_request()) {
        enter_debug(resume_address_, "debug request");
        return;
    }
    bool privileged = regs_.mode() != cpsr_bits::kUser;
    if (ice_.fetch_matches(resume_address_, memory_.read_word(resume_address_), privileged))
        enter_debug(resume_address_, "watchpoint on instruction fetch");
}

void ArmCore::debug_clock() {
    if (!in_debug_) return;
    clock_cycle(BusMode::Scan);
}

void ArmCore::restart() {
    if (!in_debug_) return;
    std::uint64_t follower = system_speed_sequence_;
    bool follower_pending = follower != 0 &&
        ((decoded_.valid && decoded_.sequence == follower) || (fetched_.valid && fetched_.sequence == follower) ||
         (executing_.valid && executing_.sequence == follower && cycle_index_ < cycles_.size()));
    in_debug_ = false;
    system_speed_sequence_ = 0;
    if (!follower_pending) {
        resume_address_ = decoded_.valid ? decoded_.address : fetch_address_ - 8;
        log_event("debug state left, running from 0x%08X", resume_address_);
        check_debug_entry();
        return;
    }
    // Leave debug state and run at system speed until the instruction after the
    // BREAKPT-marked one has completed.
    std::uint32_t follower_address = 0;
    bool completed = false;
    for (int cycle = 0; cycle < 256 && !completed; ++cycle) {
        clock_cycle(BusMode::System);
        if (executing_.valid && executing_.sequence == follower) {
            follower_address = executing_.address;
            completed = cycle_index_ >= cycles_.size();
        }
    }
    log_event("system-speed instruction 0x%08X at 0x%08X ran", executing_.word, executing_.address);
    if (completed && pc_written_) {
        resume_address_ = decoded_.valid ? decoded_.address : fetch_address_ - 8;
        log_event("debug state left through the return branch, running from 0x%08X", resume_address_);
        check_debug_entry();
        return;
    }
    enter_debug(follower_address + 4, "system-speed access completed");
}

// ---- cycles ---------------------------------------------------------------------------

std::uint32_t ArmCore::bus_read(BusMode mode, std::uint32_t address) {
    return mode == BusMode::Scan ? scan_word_ : memory_.read_word(address);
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
    slot.address = fetch_address_;
    slot.word = bus_read(mode, fetch_address_);
    slot.breakpt = mode == BusMode::Scan && scan_breakpt_;
    slot.sequence = next_sequence_++;
    if (slot.breakpt) system_speed_sequence_ = slot.sequence + 1;
    fetch_address_ += 4;
    return slot;
}

void ArmCore::advance_pipeline(BusMode mode) {
    PipelineSlot slot = fetch_slot(mode);
    executing_ = decoded_;
    decoded_ = fetched_;
    fetched_ = slot;
    cycles_.clear();
    cycle_index_ = 0;
    pc_written_ = false;
    if (executing_.valid) start_instruction(executing_);
}

void ArmCore::run_bus_cycle(const BusCycle& cycle, BusMode mode) {
    switch (cycle.kind) {
    case BusCycle::Kind::Load: {
        std::uint32_t word = bus_read(mode, cycle.address);
        unsigned lane = cycle.address & 3;
        std::uint32_t value;
        if (cycle.size == 4) {
            value = cycle.rotate_unaligned ? rotate_right(word, lane * 8) : word;
        } else if (cycle.size == 2) {
            value = (word >> ((lane & 2) * 8)) & 0xFFFF;
            if (cycle.sign_extend && (value & 0x8000)) value |= 0xFFFF0000u;
        } else {
            value = (word >> (lane * 8)) & 0xFF;
            if (cycle.sign_extend && (value & 0x80)) value |= 0xFFFFFF00u;
        }
        if (cycle.reg == 15) pending_pc_ = value & ~3u;
        else if (cycle.user_bank) regs_.set_user_reg(cycle.reg, value);
        else regs_.r[cycle.reg] = value;
        break;
    }
    case BusCycle::Kind::Store:
        if (mode == BusMode::System) memory_.write(cycle.address, cycle.value, cycle.size);
        break;
    case BusCycle::Kind::Internal:
        if (cycle.branch_to_loaded_pc) {
            if (cycle.restore_cpsr && regs_.has_spsr()) regs_.set_cpsr(regs_.spsr());
            flush_and_refill(pending_pc_);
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

// A write to the PC empties the pipeline; two fetch cycles refill it from the target.
void ArmCore::flush_and_refill(std::uint32_t target) {
    decoded_.valid = false;
    fetched_.valid = false;
    fetch_address_ = target;
    pc_written_ = true;
    BusCycle refill;
    refill.kind = BusCycle::Kind::Refill;
    cycles_.push_back(refill);
    cycles_.push_back(refill);
}

// ---- instructions ---------------------------------------------------------------------

bool ArmCore::condition_passes(std::uint32_t instruction) const {
    std::uint32_t f = regs_.cpsr;
    bool n = f & kFlagN, z = f & kFlagZ, c = f & kFlagC, v = f & kFlagV;
    switch (instruction >> 28) {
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

void ArmCore::start_instruction(const PipelineSlot& slot) {
    std::uint32_t i = slot.word;
    if (!condition_passes(i)) return;
    if ((i & 0x0FFFFFF0) == 0x012FFF10) exec_branch(slot);
    else if ((i & 0x0FC000F0) == 0x00000090) exec_multiply(slot);
    else if ((i & 0x0F8000F0) == 0x00800090 || (i & 0x0FB00FF0) == 0x01000090) {
        log_event("long multiply or swap at 0x%08X not modelled; ignored", slot.address);
    } else if ((i & 0x0E000090) == 0x00000090 && (i & 0x60)) exec_halfword_transfer(slot);
    else if ((i & 0x0FBF0FFF) == 0x010F0000 || (i & 0x0FB0FFF0) == 0x0120F000 || (i & 0x0FB0F000) == 0x0320F000)
        exec_psr_transfer(slot);
    else if ((i & 0x0C000000) == 0x00000000) exec_data_processing(slot);
    else if ((i & 0x0E000010) == 0x06000010) { /* undefined instruction: no exception modelled */ }
    else if ((i & 0x0C000000) == 0x04000000) exec_single_transfer(slot);
    else if ((i & 0x0E000000) == 0x08000000) exec_block_transfer(slot);
    else if ((i & 0x0E000000) == 0x0A000000) exec_branch(slot);
    else if ((i & 0x0F000010) == 0x0E000010) exec_coprocessor(slot);
    // coprocessor data operations, loads and SWI do nothing here
}

std::uint32_t ArmCore::shifter_operand(std::uint32_t i, std::uint32_t address, bool& carry) const {
    bool carry_in = regs_.cpsr & kFlagC;
    if (i & (1u << 25)) {
        unsigned rotate = ((i >> 8) & 0xF) * 2;
        std::uint32_t value = rotate_right(i & 0xFF, rotate);
        carry = rotate ? (value >> 31) != 0 : carry_in;
        return value;
    }
    bool by_register = i & 0x10;
    std::uint32_t value = reg_read(i & 0xF, address + (by_register ? 12 : 8));
    unsigned type = (i >> 5) & 3;
    unsigned amount;
    if (by_register) {
        amount = regs_.r[(i >> 8) & 0xF] & 0xFF;
        if (amount == 0) { carry = carry_in; return value; }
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
        if (amount < 32) { carry = (value >> (32 - amount)) & 1; return value << amount; }
        carry = amount == 32 ? (value & 1) : 0;
        return 0;
    case 1:  // LSR
        if (amount < 32) { carry = (value >> (amount - 1)) & 1; return value >> amount; }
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
        if (amount == 0) { carry = value >> 31; return value; }
        carry = (value >> (amount - 1)) & 1;
        return rotate_right(value, amount);
    }
}

void ArmCore::exec_data_processing(const PipelineSlot& slot) {
    std::uint32_t i = slot.word;
    unsigned opcode = (i >> 21) & 0xF;
    bool set_flags = i & (1u << 20);
    unsigned rn = (i >> 16) & 0xF, rd = (i >> 12) & 0xF;
    bool shifter_carry = false;
    std::uint32_t op2 = shifter_operand(i, slot.address, shifter_carry);
    bool by_register = !(i & (1u << 25)) && (i & 0x10);
    std::uint32_t a = reg_read(rn, slot.address + (by_register ? 12 : 8));
    bool carry_in = regs_.cpsr & kFlagC;
    bool carry = shifter_carry, overflow = regs_.cpsr & kFlagV;
    std::uint64_t wide = 0;
    std::uint32_t result = 0;
    auto add = [&](std::uint32_t x, std::uint32_t y, bool c) {
        wide = static_cast<std::uint64_t>(x) + y + (c ? 1 : 0);
        result = static_cast<std::uint32_t>(wide);
        carry = (wide >> 32) != 0;
        overflow = ((~(x ^ y) & (x ^ result)) >> 31) != 0;
    };
    switch (opcode) {
    case 0x0: case 0x8: result = a & op2; break;       // AND, TST
    case 0x1: case 0x9: result = a ^ op2; break;       // EOR, TEQ
    case 0x2: case 0xA: add(a, ~op2, true); break;     // SUB, CMP
    case 0x3: add(op2, ~a, true); break;               // RSB
    case 0x4: case 0xB: add(a, op2, false); break;     // ADD, CMN
    case 0x5: add(a, op2, carry_in); break;            // ADC
    case 0x6: add(a, ~op2, carry_in); break;           // SBC
    case 0x7: add(op2, ~a, carry_in); break;           // RSC
    case 0xC: result = a | op2; break;                 // ORR
    case 0xD: result = op2; break;                     // MOV
    case 0xE: result = a & ~op2; break;                // BIC
    default: result = ~op2; break;                     // MVN
    }
    bool writes_result = opcode < 0x8 || opcode > 0xB;
    if (writes_result && rd == 15) {
        if (set_flags && regs_.has_spsr()) regs_.set_cpsr(regs_.spsr());
        flush_and_refill(result & ~3u);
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

void ArmCore::exec_psr_transfer(const PipelineSlot& slot) {
    std::uint32_t i = slot.word;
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
    if (use_spsr) {
        regs_.set_spsr((regs_.spsr() & ~mask) | (value & mask));
        return;
    }
    if (regs_.mode() == cpsr_bits::kUser) mask &= 0xFF000000;  // user mode may change flags only
    mask &= ~cpsr_bits::kThumb;                                 // the T bit is not written by MSR
    regs_.set_cpsr((regs_.cpsr & ~mask) | (value & mask));
}

void ArmCore::exec_multiply(const PipelineSlot& slot) {
    std::uint32_t i = slot.word;
    unsigned rd = (i >> 16) & 0xF, rn = (i >> 12) & 0xF, rs = (i >> 8) & 0xF, rm = i & 0xF;
    std::uint32_t result = regs_.r[rm] * regs_.r[rs];
    if (i & (1u << 21)) result += regs_.r[rn];
    if (rd != 15) regs_.r[rd] = result;
    if (i & (1u << 20)) {
        std::uint32_t flags = regs_.cpsr & ~(kFlagN | kFlagZ);
        if (result & 0x80000000u) flags |= kFlagN;
        if (result == 0) flags |= kFlagZ;
        regs_.cpsr = flags;
    }
}

void ArmCore::queue_load(std::uint32_t address, unsigned reg, int size, bool sign_extend) {
    BusCycle load;
    load.kind = BusCycle::Kind::Load;
    load.address = address;
    load.reg = static_cast<std::uint8_t>(reg);
    load.size = static_cast<std::uint8_t>(size);
    load.sign_extend = sign_extend;
    load.rotate_unaligned = size == 4;
    cycles_.push_back(load);
    BusCycle internal;  // the loaded word reaches the register file
    internal.kind = BusCycle::Kind::Internal;
    internal.branch_to_loaded_pc = reg == 15;
    cycles_.push_back(internal);
}

void ArmCore::exec_single_transfer(const PipelineSlot& slot) {
    std::uint32_t i = slot.word;
    bool register_offset = i & (1u << 25);
    if (register_offset && (i & 0x10)) return;  // undefined encoding
    bool pre = i & (1u << 24), up = i & (1u << 23), byte = i & (1u << 22);
    bool writeback_bit = i & (1u << 21), load = i & (1u << 20);
    unsigned rn = (i >> 16) & 0xF, rd = (i >> 12) & 0xF;
    std::uint32_t offset = i & 0xFFF;
    if (register_offset) {
        bool ignored_carry = false;
        // The register form shifts by an immediate exactly like a data-processing operand.
        offset = shifter_operand(i & ~(1u << 25) & ~0x10u, slot.address, ignored_carry);
    }
    std::uint32_t base = reg_read(rn, slot.address + 8);
    std::uint32_t moved = up ? base + offset : base - offset;
    std::uint32_t address = pre ? moved : base;
    bool writeback = (!pre || writeback_bit) && rn != 15;
    if (load) {
        if (writeback) regs_.r[rn] = moved;  // before the load, so a loaded base wins
        queue_load(address, rd, byte ? 1 : 4, false);
        return;
    }
    BusCycle store;
    store.kind = BusCycle::Kind::Store;
    store.address = address;
    store.size = byte ? 1 : 4;
    store.value = replicate(reg_read(rd, slot.address + 12), store.size);
    cycles_.push_back(store);
    if (writeback) regs_.r[rn] = moved;
}

void ArmCore::exec_halfword_transfer(const PipelineSlot& slot) {
    std::uint32_t i = slot.word;
    bool pre = i & (1u << 24), up = i & (1u << 23), immediate = i & (1u << 22);
    bool writeback_bit = i & (1u << 21), load = i & (1u << 20);
    unsigned rn = (i >> 16) & 0xF, rd = (i >> 12) & 0xF, kind = (i >> 5) & 3;
    std::uint32_t offset = immediate ? (((i >> 4) & 0xF0) | (i & 0xF)) : regs_.r[i & 0xF];
    std::uint32_t base = reg_read(rn, slot.address + 8);
    std::uint32_t moved = up ? base + offset : base - offset;
    std::uint32_t address = pre ? moved : base;
    bool writeback = (!pre || writeback_bit) && rn != 15;
    if (load) {
        if (writeback) regs_.r[rn] = moved;
        queue_load(address, rd, kind == 2 ? 1 : 2, kind != 1);
        return;
    }
    if (kind != 1) return;  // only STRH stores on this architecture version
    BusCycle store;
    store.kind = BusCycle::Kind::Store;
    store.address = address;
    store.size = 2;
    store.value = replicate(reg_read(rd, slot.address + 12), 2);
    cycles_.push_back(store);
    if (writeback) regs_.r[rn] = moved;
}

void ArmCore::exec_block_transfer(const PipelineSlot& slot) {
    std::uint32_t i = slot.word;
    std::uint32_t list = i & 0xFFFF;
    unsigned count = static_cast<unsigned>(std::popcount(list));
    if (count == 0) return;
    bool pre = i & (1u << 24), up = i & (1u << 23), s_bit = i & (1u << 22);
    bool writeback = i & (1u << 21), load = i & (1u << 20);
    unsigned rn = (i >> 16) & 0xF;
    std::uint32_t base = reg_read(rn, slot.address + 8);
    std::uint32_t lowest = up ? (pre ? base + 4 : base) : (pre ? base - 4 * count : base - 4 * count + 4);
    std::uint32_t final_base = up ? base + 4 * count : base - 4 * count;
    bool loads_pc = load && (list & 0x8000);
    std::uint32_t address = lowest;
    if (load) {
        if (writeback && rn != 15) regs_.r[rn] = final_base;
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
    for (unsigned reg = 0; reg < 16; ++reg) {
        if (!(list & (1u << reg))) continue;
        BusCycle cycle;
        cycle.kind = BusCycle::Kind::Store;
        cycle.address = address;
        cycle.value = reg == 15 ? slot.address + 12 : (s_bit ? regs_.user_reg(reg) : regs_.r[reg]);
        cycles_.push_back(cycle);
        address += 4;
    }
    if (writeback && rn != 15) regs_.r[rn] = final_base;
}

void ArmCore::exec_branch(const PipelineSlot& slot) {
    std::uint32_t i = slot.word;
    if ((i & 0x0FFFFFF0) == 0x012FFF10) {  // BX
        std::uint32_t target = regs_.r[i & 0xF];
        if (target & 1) log_event("BX to Thumb state at 0x%08X not modelled; staying in ARM state", target);
        flush_and_refill(target & ~3u);
        return;
    }
    std::uint32_t offset = (i & 0x00FFFFFF) << 2;
    if (offset & 0x02000000) offset |= 0xFC000000u;
    if (i & (1u << 24)) regs_.r[14] = slot.address + 4;
    flush_and_refill(slot.address + 8 + offset);
}

void ArmCore::exec_coprocessor(const PipelineSlot& slot) {
    std::uint32_t i = slot.word;
    if (((i >> 8) & 0xF) != 14) return;  // only the debug comms channel, coprocessor 14
    unsigned crn = (i >> 16) & 0xF, rd = (i >> 12) & 0xF;
    CommsChannel& comms = ice_.comms;
    if (i & (1u << 20)) {  // MRC
        std::uint32_t value = 0;
        if (crn == 0) value = (kEmbeddedIceVersion << 28) | (comms.to_host_full ? 2u : 0u) | (comms.to_core_full ? 1u : 0u);
        else if (crn == 1) { value = comms.to_core; comms.to_core_full = false; }
        if (rd == 15) regs_.cpsr = (regs_.cpsr & 0x0FFFFFFF) | (value & 0xF0000000);
        else regs_.r[rd] = value;
    } else if (crn == 1) {  // MCR to the comms data register
        comms.to_host = reg_read(rd, slot.address + 12);
        comms.to_host_full = true;
    }
}

}  // namespace qsim
