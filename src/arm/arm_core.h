#ifndef QUILLOX_ARM_ARM_CORE_H
#define QUILLOX_ARM_ARM_CORE_H

// The ARM7TDMI debug core of one session: run control (halt, restart, the
// registers) and memory access, built on the two pieces that reach the core:
// the EmbeddedICE on scan chain 2 (ice.h) and instruction injection on scan
// chain 1 (injection.h). It keeps the host's copy of the core's registers and
// the last debug status read.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "arm/ice.h"
#include "arm/injection.h"
#include "arm/memory_access.h"
#include "arm/registers.h"
#include "base/result.h"
#include "tap/tap.h"

namespace quillox {

// Where the program resumes, worked out from what the core shows in debug
// state. The core stops before an instruction R. After a breakpoint or
// watchpoint entry (the tool's own halt is one: watchpoint 0 matches an
// instruction fetch) the first instruction fed in debug state sits three
// instructions past R; after a debug request, two. Each instruction fed and
// fetched moves it on by one.
constexpr int ENTRY_AHEAD_BREAKPOINT = 3;
constexpr int ENTRY_AHEAD_DEBUG_REQUEST = 2;

// How many debug status reads wait for the core to stop at the watchpoint.
constexpr int HALT_POLL_READS = 256;

class ArmCore {
 public:
  explicit ArmCore(Tap& tap) : ice(tap), injector(tap), tap_(tap) {}
  ArmCore(const ArmCore&) = delete;
  ArmCore& operator=(const ArmCore&) = delete;

  Tap& tap() { return tap_; }

  // The host's copy of the stopped core's registers, all zero at start.
  RegisterCache registers;

  // The EmbeddedICE logic: chain-2 register access, the DCC and the two
  // watchpoint units, which it lends out (ice.h).
  EmbeddedIce ice;

  // Instruction injection through scan chain 1 (injection.h).
  InstructionInjector injector;

  // Shorthands for the EmbeddedICE accesses (see EmbeddedIce).
  std::uint32_t ice_access(int register_argument, std::uint32_t value) { return ice.access(register_argument, value); }
  CaptureTicket ice_read_deferred(int register_argument) { return ice.read_deferred(register_argument); }
  Status take_ice_word(CaptureTicket ticket, std::uint32_t& value) { return ice.take_word(ticket, value); }
  void debug_request() { ice.debug_request(); }
  void clear_debug_request() { ice.clear_debug_request(); }
  Status dcc_send(std::uint32_t word) { return ice.dcc_send(word); }
  Status dcc_receive(std::uint32_t& word) { return ice.dcc_receive(word); }

  // --- Debug status ---
  // The last debug status word read while halting; 0 while the core counts as running.
  std::uint32_t debug_status() const { return debug_status_; }
  void record_debug_status(std::uint32_t status) { debug_status_ = status; }
  bool is_stopped() const { return status_shows_stopped(debug_status_); }

  // The core counts as running again: the debug status is cleared and no scan
  // chain counts as selected.
  void forget_state();

  // A run starts knowing nothing of the core: it counts as running. Before
  // anything reads or writes the registers or memory, this asks the core (one
  // debug status read, none when it already counts as stopped). Found stopped in
  // debug state (an earlier run or another debugger left it so), its registers
  // are read into the cache with the PC rule of its entry, as a halt would, so
  // that nothing this run writes back replaces the program's own values.
  // true: stopped, registers cached; false: running; an Error (said by the
  // link's backend) when the link was lost.
  Expected<bool> learn_state();

  // --- Instruction injection (injection.h) ---
  std::uint32_t exec(std::uint32_t word, int breakpoint) { return injector.exec(word, breakpoint); }
  void feed(std::uint32_t word, int breakpoint) { injector.feed(word, breakpoint); }
  CaptureTicket exec_deferred(std::uint32_t word, int breakpoint) { return injector.exec_deferred(word, breakpoint); }
  Status take_word(CaptureTicket ticket, std::uint32_t& word) { return injector.take_word(ticket, word); }
  void exec_padded(std::uint32_t instruction) { injector.exec_padded(instruction); }
  std::uint32_t read_core_register(int n) { return injector.read_core_register(n); }
  void write_core_register(int n, std::uint32_t value) { injector.write_core_register(n, value); }
  void load_multiple(std::span<const std::uint32_t> words) { injector.load_multiple(words); }

  // Stops the core through watchpoint 0 and reads its registers into the
  // cache. Ok at once when the core already counts as stopped. A command error
  // when the core did not stop within HALT_POLL_READS status reads (the
  // watchpoint is then left armed) or no unit was free; an adapter error (said
  // by the link's backend) when the link was lost.
  Status halt();
  // Arms the unit halt() stops the core with, without waiting for the stop: the
  // core stops at its next instruction fetch (held in reset, at the first one
  // after the reset). The refusal when no unit is free.
  Status arm_halt();

  // Reads R0-R15 and the CPSR into the cache as the stopped program sees
  // them, the PC being the address it resumes at, waiting once for all of
  // them. A core stopped in Thumb state is first switched to ARM state (its T
  // bit is kept in the cached CPSR). Leaves the CPSR in the core's R0. An
  // adapter error (cache untouched) when the link was lost.
  Status read_registers();

  // Writes R0-R15 from the cache into the core if it counts as stopped, and
  // leaves it in debug state in the cached state (ARM or Thumb) as an entry at
  // the cached PC would: a later HALT, by this tool or another debugger, reads
  // the same PC again. The CPSR is not written.
  void write_registers();

  // Writes the cache back (CPSR, R0-R15) and lets the core leave debug state,
  // running from the cached PC, in Thumb state when the cached CPSR's T bit or
  // the PC's bit 0 says so. The core then counts as running. An adapter error
  // when the link was lost on the way (the core's state is then unknown).
  Status restart();

  // A register of another mode's bank (or any mode's SPSR), read or written on
  // the stopped core: the core is switched to that mode with MSR, the register
  // moved through R0, and the core's mode put back exactly. R0 is left
  // changed, as the memory accesses leave it, for the cache to put back.
  // Refused when the core is in User mode, which cannot leave it with MSR, or
  // the link was lost.
  Expected<std::uint32_t> read_banked(const BankedRegister& reg);
  Status write_banked(const BankedRegister& reg, std::uint32_t value);

  // --- Memory at system speed (memory_access.cpp) ---
  // The core registers these use (R0, R1; R0-R11 and R14 for a block) change
  // behind the register cache, whose values the next write-back or restart
  // puts back. Each fails with a command error when the core did not show
  // debug state again within its limit of debug status reads (the status is
  // not recorded), or an adapter error when the link was lost.

  // Reads the word at address into value (left alone on failure).
  Status read_word(std::uint32_t address, std::uint32_t& value);
  // The same, with the word deferred: when ok, take_word(ticket, ...) hands it
  // over when the caller needs it, so the next access need not wait for it.
  // On failure no ticket is given.
  Status read_word_deferred(std::uint32_t address, CaptureTicket& ticket);
  // Writes one word to address.
  Status write_word(std::uint32_t address, std::uint32_t value);
  // Writes 12 words to address, address + 4, ... address + 44 with one store.
  Status write_block(std::uint32_t address, const std::array<std::uint32_t, BLOCK_WORDS>& words);

  // Whole runs of words from a word-aligned address, for transfers where the
  // per-bit trace is off: blocks of up to 14 words through R0-R13, R14 walking
  // the address. No block waits for the host: each access's debug status is
  // read deferred, like the data, and all are checked once at the end. Should a
  // status show the core still at system speed (a core clocked too slowly for
  // the scans that follow its access), the core is waited for and the run is
  // done again with a wait after every access. Fails as the accesses above do
  // (`words` may then hold part of the run).
  Status read_words(std::uint32_t address, std::span<std::uint32_t> words);
  Status write_words(std::uint32_t address, std::span<const std::uint32_t> words);

 private:
  struct ThumbEntry {
    std::uint32_t r0 = 0;       // the program's R0
    std::uint32_t pc_read = 0;  // what MOV R0, PC read
  };
  // Instructions between R and the first instruction fed after this stop.
  int entry_ahead() const;
  ThumbEntry switch_to_arm();
  void load_and_enter_thumb(std::uint32_t address);
  // Switches the stopped core to `mode` (User mode's bank through System
  // mode): the CPSR it had, or a refusal.
  Expected<std::uint32_t> enter_mode(std::uint32_t mode);
  void leave_mode(std::uint32_t old_cpsr);
  int run_at_system_speed(std::uint32_t instruction, int poll_reads);
  // The result of an access that ended with `status` (0 done, else not): ok, or
  // an adapter error when the link was lost, else a command error.
  Status access_result(int status);
  // Feeds `instruction` to run at system speed (then a NOP, if asked) and
  // restarts the core for it.
  void start_system_speed(std::uint32_t instruction, bool trailing_nop);
  // How a run of words waits for the core after each access.
  enum class RunPace { Measure, Deferred, Wait };
  // One run of words (reading into `read_into` when it is not empty, else
  // writing `write_from`): 0, 1 when a deferred status showed the core still at
  // system speed, -1 when it did not stop or the link was lost.
  int transfer_words(std::uint32_t address, std::span<std::uint32_t> read_into,
                     std::span<const std::uint32_t> write_from, RunPace pace);
  int run_words(std::uint32_t address, std::span<std::uint32_t> read_into, std::span<const std::uint32_t> write_from);
  // Polls the debug status until the core shows debug state: the number of
  // reads it took (1 at best), or 0 when it did not within `poll_reads`.
  int wait_for_debug_state(int poll_reads);

  Tap& tap_;
  std::uint32_t debug_status_ = 0;
};

}  // namespace quillox

#endif
