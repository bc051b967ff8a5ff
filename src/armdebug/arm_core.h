#ifndef QUILLOX_ARMDEBUG_ARM_CORE_H
#define QUILLOX_ARMDEBUG_ARM_CORE_H

// Instruction injection into the ARM7TDMI through scan chain 1 while the core is
// in debug state: halting, reading and writing the core's registers, restarting.
//
// Chain 1 is 33 bits in shift order: bit 0 is BREAKPT (1 marks the instruction
// that follows as one to run at system speed), bits 1-32 are the word on the
// core's data bus, most significant bit first. Every injected word is followed
// by one TCK in Run-Test/Idle, which clocks the core once.

#include <cstdint>
#include <span>

// Instruction words fed to the core.
constexpr std::uint32_t ARM_NOP = 0xE1A00000;                // MOV R0, R0
constexpr std::uint32_t ARM_STMIA_R0_ALL = 0xE880FFFF;       // STMIA R0, {R0-R15}
constexpr std::uint32_t ARM_MRS_R0_CPSR = 0xE10F0000;        // MRS R0, CPSR
constexpr std::uint32_t ARM_STR_R14 = 0xE58E0000;            // STR Rn, [R14] (n in bits 12-15)
constexpr std::uint32_t ARM_LDMIA_R14 = 0xE89E0000;          // LDMIA R14, {mask}
constexpr std::uint32_t ARM_MSR_CPSR_R0 = 0xE12FF000;        // MSR CPSR_fsxc, R0
constexpr std::uint32_t ARM_BRANCH_BACK = 0xEAFFFFFB;        // B . + 8 - 20
constexpr std::uint32_t ARM_LDR_R1_R0_POST = 0xE4901004;     // LDR R1, [R0], #4
constexpr std::uint32_t ARM_STR_R1_R0_POST = 0xE4801004;     // STR R1, [R0], #4
constexpr std::uint32_t ARM_STMIA_R14_R0_R11 = 0xE88E0FFF;   // STMIA R14, {R0-R11}

// What the core stores for its PC in debug state lies this far past the address
// the program resumes at.
constexpr std::uint32_t ARM_PC_STORE_OFFSET = 20;

// How many debug status reads wait for the core to stop at the watchpoint.
constexpr int HALT_POLL_READS = 256;

// The low n bits of value in reverse order; higher bits are dropped.
std::uint32_t bit_reverse(std::uint32_t value, int n);

// Scans one word (with the breakpoint bit, 0 or 1) through chain 1, gives the
// core one clock and returns the word captured from its data bus.
std::uint32_t arm_exec(std::uint32_t word, int breakpoint);

// Injects an instruction followed by two NOPs, which carry it through the
// three-stage pipeline into execution.
void arm_exec_padded(std::uint32_t instruction);

// Core register n (0-15) through STR Rn, [R14] at debug speed.
std::uint32_t arm_read_core_register(int n);

// Loads core register n (0-15) through LDR Rn, [R14] at debug speed; loading
// the PC adds the two NOPs of the pipeline refill.
void arm_write_core_register(int n, std::uint32_t value);

// Loads R0 upwards from the words with one LDMIA R14 (the first 16 words at
// most; nothing happens for none).
void arm_load_multiple(std::span<const std::uint32_t> words);

// Stops the core through watchpoint 0 and reads its registers into the cache.
// 0, or -1 when the core did not stop within HALT_POLL_READS status reads (the
// watchpoint is then left armed). Returns 0 at once when the core already
// counts as stopped.
int arm_halt();

// Reads R0-R15 (PC less ARM_PC_STORE_OFFSET) and the CPSR into the cache.
// Leaves the CPSR in the core's R0.
void arm_read_registers();

// Writes R0-R15 from the cache into the core if it counts as stopped.
void arm_write_registers();

// Writes the cache back (CPSR, R0-R15) and lets the core leave debug state,
// running from the cached PC. The core then counts as running. Always 0.
int arm_restart();

#endif
