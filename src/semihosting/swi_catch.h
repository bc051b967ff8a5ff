#ifndef QUILLOX_SEMIHOSTING_SWI_CATCH_H
#define QUILLOX_SEMIHOSTING_SWI_CATCH_H

// Catching a program's semihosting calls on an ARM7TDMI. One EmbeddedICE
// watchpoint unit, claimed for the whole time semihosting is on, matches the
// instruction fetch at the SWI vector, so the core stops in debug state as
// the SWI exception has been taken: Supervisor mode, LR_svc just past the SWI,
// SPSR_svc the caller's CPSR (its T bit telling ARM from Thumb). The SWI's own
// number says whether the call is one for the host (0x123456 in ARM state,
// 0xAB in Thumb state). Any other SWI goes on into the program's handler as if
// nothing had happened. A served call returns to the caller with R0 = the result
// and the caller's CPSR back, as the handler's MOVS PC, LR would.

#include <cstdint>

#include "arm/arm_core.h"
#include "base/result.h"
#include "board/board.h"
#include "semihosting/semihost.h"

namespace quillox {

constexpr std::uint32_t SWI_VECTOR = 0x08;
constexpr std::uint32_t SWI_VECTOR_HIGH = 0xFFFF0008;
// The semihosting SWIs as the core fetched them.
constexpr std::uint32_t ARM_SEMIHOSTING_SWI = 0x0F123456;  // any condition
constexpr std::uint32_t THUMB_SEMIHOSTING_SWI = 0xDFAB;

// The program's memory through the stopped core, inside the board's memory
// map (writes into RAM and io regions only).
class CoreMemory : public TargetMemory {
 public:
  CoreMemory(ArmCore& core, const Board& board) : core_(core), board_(board) {}
  bool read(std::uint32_t address, std::span<std::uint8_t> into) override;
  bool write(std::uint32_t address, std::span<const std::uint8_t> from) override;

 private:
  bool read_words(std::uint32_t address, std::span<std::uint32_t> words);
  ArmCore& core_;
  const Board& board_;
};

// The heap and stack of a program that starts at `start`: in the RAM region
// that holds it, else in the board's first RAM region (none: all 0, the
// program's own defaults).
HeapInfo heap_for_program(const Board& board, std::uint32_t start);

// Where the program goes on after the vector's instruction, for the vector
// instructions that can be worked out without running them: B, and LDR PC
// from a PC-relative word (read through `memory`). Refused otherwise.
Expected<std::uint32_t> vector_target(std::uint32_t vector, std::uint32_t instruction, TargetMemory& memory);

enum class CatchOutcome {
  Served,    // a semihosting call was served; the program goes on after its SWI
  PassedOn,  // another SWI: the program goes on in its own handler
  Exited,    // the program ended (SYS_EXIT): the core stays stopped
};

struct CaughtCall {
  CatchOutcome outcome = CatchOutcome::Served;
  std::uint32_t operation = 0;
  CallResult result;
};

class SwiCatch {
 public:
  SwiCatch(ArmCore& core, const Board& board) : core_(core), board_(board), memory_(core, board) {}
  ~SwiCatch() { disable(); }
  SwiCatch(const SwiCatch&) = delete;
  SwiCatch& operator=(const SwiCatch&) = delete;

  // Claims a watchpoint unit for the catch; refused, saying who holds them,
  // when none is free.
  Status enable();
  // Switches the unit off and gives it back.
  void disable();
  bool enabled() const { return unit_ >= 0; }
  std::uint32_t vector() const { return board_.high_vectors ? SWI_VECTOR_HIGH : SWI_VECTOR; }

  // Sets the unit to stop the core at the vector's fetch; called just before
  // the core runs. While the core is stopped the unit is kept off, so that
  // the debugger's own accesses never match it.
  void arm();
  // Switches the unit off while the core stays stopped.
  void quiet();
  // Whether the stopped core (registers read) stands at the vector.
  bool at_vector() const;

  // Handles a stop at the vector: serves a semihosting call through
  // `semihost` or passes another SWI on. The core is let run again unless the
  // program exited or `resume` is false (it then stands where it would run
  // from, its registers in the cache). Refused when the core's memory or
  // registers cannot be reached, or the vector's instruction cannot be passed.
  Expected<CaughtCall> handle(Semihost& semihost, bool resume);

  TargetMemory& memory() { return memory_; }

 private:
  // Puts the caller's own R8-R14 into the cache when it ran in a mode other
  // than Supervisor, whose registers the cache holds now.
  Status load_caller_bank(std::uint32_t caller_mode);
  Status let_run(bool resume);
  Expected<std::uint32_t> read_supervisor_spsr();

  ArmCore& core_;
  const Board& board_;
  CoreMemory memory_;
  int unit_ = -1;
};

}  // namespace quillox

#endif
