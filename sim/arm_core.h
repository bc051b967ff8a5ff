// The ARM7TDMI core: the ARMv4T instruction set in ARM and Thumb state, its banked register
// file and exceptions, run two ways from one set of instruction semantics:
//  - in debug state, and for the access behind a BREAKPT-marked instruction, through the
//    three-stage pipeline one bus cycle per clock, so that scan chain 1 sees every fetch,
//    data-bus word and load exactly as the hardware presents them;
//  - outside debug state, one instruction at a time against memory, as fast as the host
//    allows, with EmbeddedICE watching every fetch and data access.
// Thumb instructions are decompressed into their ARM equivalents where one exists, as the
// ARM7TDMI's own Thumb decoder does, so both states share one executor.
// Its parts: register_file.* (the banked registers), arm_core.cpp (run control: reset,
// debug entry and exit, interrupts, the run loop), debug_pipeline.cpp (the pipelined
// engine scan chain 1 sees), arm_execute.cpp and thumb_execute.cpp (the executors).
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "bus.h"
#include "embedded_ice.h"
#include "register_file.h"

namespace qsim {

// One instruction in the pipeline with the address it was fetched from.
struct PipelineSlot {
  bool valid = false;
  bool thumb = false;    // fetched as a Thumb halfword
  bool breakpt = false;  // marked with BREAKPT when scanned in
  std::uint32_t word = 0;
  std::uint32_t address = 0;
  std::uint64_t sequence = 0;
};

// One bus cycle still to come for the instruction in execute.
struct BusCycle {
  enum class Kind : std::uint8_t { Load, Store, Internal, Refill } kind = Kind::Internal;
  std::uint8_t reg = 0;  // load destination
  std::uint8_t size = 4;
  bool sign_extend = false;
  bool rotate_unaligned = false;     // LDR rotates a word read from an unaligned address; LDM does not
  bool user_bank = false;            // LDM with the S bit and no PC: user registers
  bool user_access = false;          // LDRT/STRT: nTRANS low whatever the mode
  bool branch_to_loaded_pc = false;  // the internal cycle after a load of the PC
  bool restore_cpsr = false;         // LDM with the S bit and the PC: CPSR <- SPSR
  std::uint32_t address = 0;
  std::uint32_t value = 0;  // store data as driven on the bus
};

// The nIRQ and nFIQ inputs as the chip's interrupt controller drives them (true = asserted).
// The core samples them before every instruction it runs at system speed.
struct InterruptLines {
  bool irq = false;
  bool fiq = false;
};

class ArmCore;

// Code a chip's boot ROM provides as a service (an in-application programming entry):
// when the core is about to run an instruction inside the trap window, the handler does
// what that ROM code would and leaves the core where that code would return to.
class TrapHandler {
 public:
  virtual void on_trap(ArmCore& core, std::uint32_t address) = 0;

 protected:
  ~TrapHandler() = default;
};

// Why the core entered debug state; it decides how far the prefetch has run ahead.
enum class DebugEntry { Breakpoint, Watchpoint, DebugRequest, SystemSpeedAccess };

class ArmCore {
 public:
  ArmCore(Bus& memory, EmbeddedIce& ice);

  // The chip's interrupt controller outputs; none (the default) leaves IRQ and FIQ idle.
  void connect_interrupts(const InterruptLines* lines) { interrupt_lines_ = lines; }
  // Addresses [base, base + size) whose instructions `handler` performs instead.
  void set_trap(std::uint32_t base, std::uint32_t size, TrapHandler* handler) {
    trap_base_ = base;
    trap_size_ = size;
    trap_handler_ = handler;
  }
  // A branch as BX takes it: bit 0 of `target` chooses Thumb state. For trap handlers
  // returning to their caller.
  void branch_exchange(std::uint32_t target);

  // Power-on or SRST release: supervisor mode, ARM state, interrupts off, running from
  // `start_address` (0, the reset vector, unless a loaded program names its entry).
  void system_reset(std::uint32_t start_address = 0);
  void set_never_halt(bool never) { never_halt_ = never; }
  // A still core stands at its resume address instead of running.
  void set_still(bool still) { still_ = still; }

  bool in_debug() const { return in_debug_; }
  CoreSignals signals() const { return {in_debug_, regs_.thumb()}; }
  // Outside debug state: the address of the next instruction to run.
  std::uint32_t resume_address() const { return pc_; }
  const RegisterFile& registers() const { return regs_; }
  RegisterFile& registers() { return regs_; }

  // Scan chain 1: the word and BREAKPT bit latched at Update-DR, and what is captured.
  void latch_scan_input(std::uint32_t word, bool breakpt) {
    scan_word_ = word;
    scan_breakpt_ = breakpt;
  }
  std::uint32_t bus_word() const { return bus_out_; }
  // The BREAKPT bit as chain 1 captures it: on the first capture after debug entry it is
  // set when a watchpoint or the return from a system-speed access brought the core in,
  // clear after a breakpoint or a debug request.
  bool captured_breakpt() const { return breakpt_capture_; }
  void chain1_captured() { breakpt_capture_ = false; }

  // One DCLK in debug state (the TAP entering Run-Test/Idle with INTEST on chain 1).
  void debug_clock();
  // RESTART reaching Run-Test/Idle: leave debug state, run a BREAKPT-marked access at
  // system speed (and come back) or follow the return branch.
  void restart();
  // Between instructions: stop for DBGRQ or a breakpoint on the next instruction.
  void check_debug_entry();

  // Run at system speed for up to `cycles` core clocks; returns the clocks used. Stops
  // early when the core enters debug state or settles in a branch to itself.
  std::uint64_t run(std::uint64_t cycles);
  // Nothing would change by running: in debug state, still, never halting in a self
  // loop, or spinning on a branch to itself until the debugger intervenes.
  bool idle() const { return in_debug_ || still_ || spinning_; }
  // Idle and not merely waiting in a loop that an interrupt could end.
  bool stopped() const { return in_debug_ || still_; }
  std::uint64_t instructions_executed() const { return instructions_; }

 private:
  enum class BusMode { Scan, System };

  // ---- pipelined engine (debug state and the system-speed access behind BREAKPT)
  void clock_cycle(BusMode mode);
  std::uint32_t fetch_word(BusMode mode, std::uint32_t address, bool thumb);
  void advance_pipeline(BusMode mode);
  PipelineSlot fetch_slot(BusMode mode);
  void run_bus_cycle(const BusCycle& cycle, BusMode mode);
  void enter_debug(std::uint32_t next_instruction, DebugEntry reason);
  bool fetch_breaks(std::uint32_t address, std::uint32_t word, bool thumb) const;

  // ---- instruction semantics, shared by both engines
  void execute(const PipelineSlot& slot);
  void execute_arm(std::uint32_t instruction, const PipelineSlot& slot);
  void execute_thumb(const PipelineSlot& slot);
  void write_pc(std::uint32_t target);
  void take_exception(std::uint32_t vector, std::uint32_t mode, std::uint32_t return_address);
  bool interrupt_pending() const {
    return interrupt_lines_ && ((interrupt_lines_->fiq && !(regs_.cpsr & cpsr_bits::kFiqDisable)) ||
                                (interrupt_lines_->irq && !(regs_.cpsr & cpsr_bits::kIrqDisable)));
  }
  void take_interrupt();
  void undefined(const PipelineSlot& slot);
  std::uint32_t reg_read(unsigned n) const { return n == 15 ? pc_operand_ : regs_.r[n]; }
  bool condition_passes(unsigned condition) const;
  void exec_data_processing(std::uint32_t i);
  void exec_psr_transfer(std::uint32_t i);
  void exec_multiply(std::uint32_t i);
  void exec_multiply_long(std::uint32_t i);
  void exec_swap(std::uint32_t i);
  void exec_single_transfer(std::uint32_t i, const PipelineSlot& slot);
  void exec_halfword_transfer(std::uint32_t i, const PipelineSlot& slot);
  void exec_block_transfer(std::uint32_t i, const PipelineSlot& slot);
  void exec_coprocessor(std::uint32_t i, const PipelineSlot& slot);
  std::uint32_t shifter_operand(std::uint32_t instruction, bool& carry);
  void queue_load(std::uint32_t address, unsigned reg, int size, bool sign_extend, bool user_access);
  void queue_store(std::uint32_t address, std::uint32_t value, int size, bool user_access);
  void queue_internal();
  void set_nz(std::uint32_t result);

  Bus& memory_;
  EmbeddedIce& ice_;
  const InterruptLines* interrupt_lines_ = nullptr;
  std::uint32_t trap_base_ = 0;
  std::uint32_t trap_size_ = 0;
  TrapHandler* trap_handler_ = nullptr;
  RegisterFile regs_;
  bool never_halt_ = false;
  bool still_ = false;
  bool in_debug_ = false;
  bool spinning_ = false;
  std::uint32_t pc_ = 0;  // running: the next instruction's address
  std::uint64_t instructions_ = 0;

  // Per instruction.
  bool pipelined_ = false;        // executing on the pipelined engine
  std::uint32_t pc_operand_ = 0;  // R15 as an operand: address + 8 (ARM) or + 4 (Thumb)
  std::uint32_t store_pc_ = 0;    // R15 as stored by STR/STM: address + 12
  bool branched_ = false;         // the PC was written
  std::uint32_t branch_target_ = 0;
  bool watch_hit_ = false;        // a data access matched a watchpoint unit
  std::uint32_t pending_pc_ = 0;  // a loaded PC waiting for its internal cycle

  PipelineSlot executing_, decoded_, fetched_;
  std::uint32_t fetch_address_ = 0;
  std::uint64_t next_sequence_ = 1;
  std::vector<BusCycle> cycles_;  // remaining cycles of the instruction in execute
  std::size_t cycle_index_ = 0;
  std::uint64_t system_speed_sequence_ = 0;  // the instruction after a BREAKPT-marked one

  std::uint32_t scan_word_ = 0;
  bool scan_breakpt_ = false;
  std::uint32_t bus_out_ = 0;
  bool breakpt_capture_ = false;
};

}  // namespace qsim
