// The ARM7TDMI core: banked register file, three-stage pipeline and the bus cycles of the
// ARM-state instructions, clocked one cycle per DCLK in debug state or run at system speed
// against memory. The core runs no program of its own: outside debug state it stands at its
// resume address until a debug request or a watchpoint on that fetch stops it.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "embedded_ice.h"
#include "memory.h"

namespace qsim {

namespace cpsr_bits {
constexpr std::uint32_t kModeMask = 0x1F;
constexpr std::uint32_t kThumb = 1u << 5;
constexpr std::uint32_t kUser = 0x10, kFiq = 0x11, kIrq = 0x12, kSupervisor = 0x13,
                        kAbort = 0x17, kUndefined = 0x1B, kSystem = 0x1F;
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
    void set_cpsr(std::uint32_t value);  // switches banks when the mode changes
    bool has_spsr() const;
    std::uint32_t spsr() const;
    void set_spsr(std::uint32_t value);
    std::uint32_t user_reg(unsigned n) const;  // user-mode view, for LDM/STM with the S bit
    void set_user_reg(unsigned n, std::uint32_t value);
};

// One instruction in the pipeline with the address it was fetched from.
struct PipelineSlot {
    bool valid = false;
    std::uint32_t word = 0;
    std::uint32_t address = 0;
    bool breakpt = false;     // marked with BREAKPT when scanned in
    std::uint64_t sequence = 0;
};

// One bus cycle still to come for the instruction in execute.
struct BusCycle {
    enum class Kind : std::uint8_t { Load, Store, Internal, Refill } kind = Kind::Internal;
    std::uint32_t address = 0;
    std::uint32_t value = 0;   // store data
    std::uint8_t reg = 0;      // load destination
    std::uint8_t size = 4;
    bool sign_extend = false;
    bool rotate_unaligned = false;     // LDR rotates a word read from an unaligned address; LDM does not
    bool user_bank = false;            // LDM/STM with the S bit and no PC: user registers
    bool branch_to_loaded_pc = false;  // the internal cycle after a load of the PC
    bool restore_cpsr = false;         // LDM with the S bit and the PC: CPSR <- SPSR
};

class ArmCore {
public:
    ArmCore(Memory& memory, EmbeddedIce& ice) : memory_(memory), ice_(ice) {}

    void system_reset();
    void set_never_halt(bool never) { never_halt_ = never; }

    bool in_debug() const { return in_debug_; }
    CoreSignals signals() const { return {in_debug_, (regs_.cpsr & cpsr_bits::kThumb) != 0}; }
    std::uint32_t resume_address() const { return resume_address_; }
    const RegisterFile& registers() const { return regs_; }
    RegisterFile& registers() { return regs_; }

    // Scan chain 1: the word and BREAKPT bit latched at Update-DR, and the bus word captured.
    void latch_scan_input(std::uint32_t word, bool breakpt) { scan_word_ = word; scan_breakpt_ = breakpt; }
    std::uint32_t bus_word() const { return bus_out_; }

    // One DCLK in debug state (the TAP entering Run-Test/Idle with INTEST on chain 1).
    void debug_clock();
    // RESTART reaching Run-Test/Idle: leave debug state, run a BREAKPT-marked access at
    // system speed (and come back) or follow the return branch.
    void restart();
    // While running: stop if DBGRQ is set or a watchpoint matches the fetch at the resume address.
    void check_debug_entry();

    // Coprocessor 14 (the comms channel as the core sees it) is reached through MRC/MCR.
private:
    enum class BusMode { Scan, System };
    void clock_cycle(BusMode mode);
    std::uint32_t bus_read(BusMode mode, std::uint32_t address);
    void advance_pipeline(BusMode mode);
    // Fetches the next word into a pipeline slot and moves the fetch address on.
    PipelineSlot fetch_slot(BusMode mode);
    void start_instruction(const PipelineSlot& slot);
    void run_bus_cycle(const BusCycle& cycle, BusMode mode);
    void write_pc(std::uint32_t target);
    void flush_and_refill(std::uint32_t target);
    void enter_debug(std::uint32_t next_instruction, const char* reason);

    std::uint32_t reg_read(unsigned n, std::uint32_t pc_value) const { return n == 15 ? pc_value : regs_.r[n]; }
    bool condition_passes(std::uint32_t instruction) const;
    void exec_data_processing(const PipelineSlot& slot);
    void exec_psr_transfer(const PipelineSlot& slot);
    void exec_multiply(const PipelineSlot& slot);
    void exec_single_transfer(const PipelineSlot& slot);
    void exec_halfword_transfer(const PipelineSlot& slot);
    void exec_block_transfer(const PipelineSlot& slot);
    void exec_branch(const PipelineSlot& slot);
    void exec_coprocessor(const PipelineSlot& slot);
    std::uint32_t shifter_operand(std::uint32_t instruction, std::uint32_t address, bool& carry) const;
    void queue_load(std::uint32_t address, unsigned reg, int size, bool sign_extend);

    Memory& memory_;
    EmbeddedIce& ice_;
    RegisterFile regs_;
    bool never_halt_ = false;
    bool in_debug_ = false;
    std::uint32_t resume_address_ = 0;

    PipelineSlot executing_, decoded_, fetched_;
    std::uint32_t fetch_address_ = 0;
    std::uint64_t next_sequence_ = 1;
    std::vector<BusCycle> cycles_;   // remaining cycles of the instruction in execute
    std::size_t cycle_index_ = 0;
    bool pc_written_ = false;        // by the instruction in execute
    std::uint32_t pending_pc_ = 0;
    std::uint64_t system_speed_sequence_ = 0;  // the instruction after a BREAKPT-marked one

    std::uint32_t scan_word_ = 0;
    bool scan_breakpt_ = false;
    std::uint32_t bus_out_ = 0;
};

}  // namespace qsim
