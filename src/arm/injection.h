#ifndef QUILLOX_ARM_INJECTION_H
#define QUILLOX_ARM_INJECTION_H

// Instruction injection through scan chain 1 while the ARM7TDMI is in debug
// state: each word scanned in is what the core's data bus carries at its next
// clock, and what the bus held comes back in the capture. Run control and
// memory access (arm_core.h) are built on this and on the EmbeddedICE (ice.h).
//
// Chain 1 is 33 bits in shift order: bit 0 is BREAKPT (1 marks the instruction
// that follows as one to run at system speed), bits 1-32 are the word on the
// core's data bus, most significant bit first. Every injected word is followed
// by one TCK in Run-Test/Idle, which clocks the core once.

#include <cstdint>
#include <span>

#include "tap/tap.h"

namespace quillox {

// Instruction words fed to the core.
constexpr std::uint32_t ARM_NOP = 0xE1A00000;               // MOV R0, R0
constexpr std::uint32_t ARM_STMIA_R0_ALL = 0xE880FFFF;      // STMIA R0, {R0-R15}
constexpr std::uint32_t ARM_MRS_R0_CPSR = 0xE10F0000;       // MRS R0, CPSR
constexpr std::uint32_t ARM_STR_R14 = 0xE58E0000;           // STR Rn, [R14] (n in bits 12-15)
constexpr std::uint32_t ARM_LDMIA_R14 = 0xE89E0000;         // LDMIA R14, {mask}
constexpr std::uint32_t ARM_MSR_CPSR_R0 = 0xE12FF000;       // MSR CPSR_fsxc, R0
constexpr std::uint32_t ARM_BRANCH_BACK = 0xEAFFFFFB;       // B . + 8 - 20
constexpr std::uint32_t ARM_BX_R0 = 0xE12FFF10;             // BX R0
constexpr std::uint32_t ARM_LDR_R1_R0_POST = 0xE4901004;    // LDR R1, [R0], #4
constexpr std::uint32_t ARM_STR_R1_R0_POST = 0xE4801004;    // STR R1, [R0], #4
constexpr std::uint32_t ARM_STMIA_R14_R0_R11 = 0xE88E0FFF;  // STMIA R14, {R0-R11}
constexpr std::uint32_t ARM_MRS_R0_SPSR = 0xE14F0000;       // MRS R0, SPSR
constexpr std::uint32_t ARM_MSR_CPSR_C_R0 = 0xE121F000;     // MSR CPSR_c, R0
constexpr std::uint32_t ARM_MSR_SPSR_R0 = 0xE16FF000;       // MSR SPSR_fsxc, R0

// Thumb instructions, the halfword in both halves of the data bus: a Thumb
// fetch takes the half that its address selects, which then need not be known.
constexpr std::uint32_t THUMB_NOP = 0x46C046C0;          // MOV R8, R8
constexpr std::uint32_t THUMB_STR_R0_R0 = 0x60006000;    // STR R0, [R0]
constexpr std::uint32_t THUMB_MOV_R0_PC = 0x46784678;    // MOV R0, PC
constexpr std::uint32_t THUMB_BX_PC = 0x47784778;        // BX PC
constexpr std::uint32_t THUMB_LDR_R0_PC = 0x48004800;    // LDR R0, [PC, #0]
constexpr std::uint32_t THUMB_BRANCH_BACK = 0xE7FAE7FA;  // B . + 4 - 12

// The field of an ARM instruction that names register n in bits 12-15.
constexpr std::uint32_t register_field(int n) { return static_cast<std::uint32_t>(n & 0xFF) << 12; }

class InstructionInjector {
 public:
  explicit InstructionInjector(Tap& tap) : tap_(tap) {}
  InstructionInjector(const InstructionInjector&) = delete;
  InstructionInjector& operator=(const InstructionInjector&) = delete;

  // Scans one word (with the breakpoint bit, 0 or 1) through chain 1, gives the
  // core one clock and returns the word captured from its data bus (as from
  // TDO 0 when the link is lost).
  std::uint32_t exec(std::uint32_t word, int breakpoint);

  // The same scan when nobody needs the captured word: TDO is not sampled.
  void feed(std::uint32_t word, int breakpoint);

  // The same scan with the captured word deferred: take_word() hands it over
  // when needed, so the scans in between need not wait. Every ticket is taken.
  CaptureTicket exec_deferred(std::uint32_t word, int breakpoint);
  // The captured word goes to `word` also when the link was lost before it
  // came (as from TDO 0); the result says whether it came.
  Status take_word(CaptureTicket ticket, std::uint32_t& word);

  // Injects an instruction followed by two NOPs, which carry it through the
  // three-stage pipeline into execution.
  void exec_padded(std::uint32_t instruction);

  // Core register n (0-15) through STR Rn, [R14] at debug speed.
  std::uint32_t read_core_register(int n);

  // Loads core register n (0-15) through a one-register LDMIA R14 at debug
  // speed; loading the PC adds the two NOPs of the pipeline refill.
  void write_core_register(int n, std::uint32_t value);

  // Loads R0 upwards from the words with one LDMIA R14 (the first 16 words at
  // most; nothing happens for none).
  void load_multiple(std::span<const std::uint32_t> words);

 private:
  Tap& tap_;
};

}  // namespace quillox

#endif
