// A JTAG host for the tests: drives the board's pins in-process, the way an adapter would,
// and builds the usual ARM7TDMI debug sequences on top.
#pragma once
#include <cstdint>
#include <vector>

#include "board.h"

namespace qsim_test {

constexpr std::uint32_t kNop = 0xE1A00000;  // MOV R0, R0

class JtagDriver {
 public:
  explicit JtagDriver(qsim::Board& board) : board_(board) {}

  // One TCK cycle; returns TDO as sampled after the rising edge.
  bool clock(bool tms, bool tdi = false) {
    board_.clock(tms, tdi);
    return board_.tdo();
  }
  void reset() {
    for (int i = 0; i < 5; ++i) clock(true);
    clock(false);
    chain_ = -1;
  }
  void idle() { clock(false); }

  // From Run-Test/Idle, Update-IR or Update-DR to Update-IR; returns the captured bits.
  std::uint32_t scan_ir(unsigned instruction) {
    clock(true);
    clock(true);
    clock(false);
    clock(false);
    std::uint32_t out = 0;
    for (int i = 0; i < 4; ++i) out |= static_cast<std::uint32_t>(clock(i == 3, (instruction >> i) & 1)) << i;
    clock(true);
    if (instruction != 0xC) chain_ = -1;
    return out;
  }
  // From the same states to Update-DR; bits in shift order, the captured bits returned.
  std::vector<bool> scan_dr(const std::vector<bool>& in) {
    clock(true);
    clock(false);
    clock(false);
    std::vector<bool> out(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) out[i] = clock(i + 1 == in.size(), in[i]);
    clock(true);
    return out;
  }
  std::uint32_t scan_dr_word(std::uint32_t value, int bits) {  // value bit 0 shifted first
    std::vector<bool> in(bits);
    for (int i = 0; i < bits; ++i) in[i] = (value >> i) & 1;
    std::vector<bool> out = scan_dr(in);
    std::uint32_t result = 0;
    for (int i = 0; i < bits && i < 32; ++i) result |= static_cast<std::uint32_t>(out[i]) << i;
    return result;
  }
  void select_chain(int chain) {
    if (chain == chain_) return;
    scan_ir(0x2);
    scan_dr_word(static_cast<std::uint32_t>(chain), 4);
    scan_ir(0xC);
    chain_ = chain;
  }

  // EmbeddedICE through chain 2: 32 data bits, 5 address bits, the write bit.
  void ice_write(unsigned reg, std::uint32_t value) {
    select_chain(2);
    std::vector<bool> frame(38);
    for (int i = 0; i < 32; ++i) frame[i] = (value >> i) & 1;
    for (int i = 0; i < 5; ++i) frame[32 + i] = (reg >> i) & 1;
    frame[37] = true;
    scan_dr(frame);
  }
  std::uint32_t ice_read(unsigned reg) {
    select_chain(2);
    std::vector<bool> frame(38);
    for (int i = 0; i < 5; ++i) frame[32 + i] = (reg >> i) & 1;
    scan_dr(frame);
    std::vector<bool> out = scan_dr(std::vector<bool>(38));
    std::uint32_t value = 0;
    for (int i = 0; i < 32; ++i) value |= static_cast<std::uint32_t>(out[i]) << i;
    return value;
  }

  // Chain 1: BREAKPT, then the word from bit 31 down; one DCLK in Run-Test/Idle after it.
  std::uint32_t exec(std::uint32_t word, bool breakpt = false) {
    select_chain(1);
    std::vector<bool> frame(33);
    frame[0] = breakpt;
    for (int i = 0; i < 32; ++i) frame[1 + i] = (word >> (31 - i)) & 1;
    std::vector<bool> out = scan_dr(frame);
    std::uint32_t captured = 0;
    for (int i = 0; i < 32; ++i) captured |= static_cast<std::uint32_t>(out[1 + i]) << (31 - i);
    idle();
    return captured;
  }
  void exec_padded(std::uint32_t instruction) {
    exec(instruction);
    exec(kNop);
    exec(kNop);
  }

  // Stop the core with watchpoint 0 matching any instruction fetch; true once stopped.
  bool halt_with_watchpoint() {
    ice_write(0x08, 0);
    ice_write(0x09, 0xFFFFFFFF);
    ice_write(0x0A, 0);
    ice_write(0x0B, 0xFFFFFFFF);
    ice_write(0x0C, 0x100);
    ice_write(0x0D, 0xFFFFFFF7);
    bool stopped = (ice_read(0x01) & 9) == 9;
    ice_write(0x0C, 0);
    return stopped;
  }
  // STMIA R0, {R0-R15}: the 16 registers as stored (the PC as the core stores it).
  std::vector<std::uint32_t> store_all_registers() {
    exec_padded(0xE880FFFF);
    std::vector<std::uint32_t> values;
    for (int i = 0; i < 16; ++i) values.push_back(exec(kNop));
    return values;
  }
  std::uint32_t read_register(unsigned n) {  // STR Rn, [R14]
    exec_padded(0xE58E0000 | (n << 12));
    return exec(kNop);
  }
  void write_register(unsigned n, std::uint32_t value) {  // LDR Rn, [R14]
    exec_padded(0xE59E0000 | (n << 12));
    exec(value);
    exec(kNop);
    if (n == 15) {
      exec(kNop);
      exec(kNop);
    }
  }
  std::uint32_t read_cpsr() {
    exec_padded(0xE10F0000);  // MRS R0, CPSR
    return read_register(0);
  }
  // LDMIA R14, {R0..R(count-1)} with the words as data.
  void load_multiple(const std::vector<std::uint32_t>& words) {
    std::uint32_t mask = (1u << words.size()) - 1;
    exec_padded(0xE89E0000 | mask);
    for (std::uint32_t w : words) exec(w);
    exec(kNop);
    if (mask & 0x8000) {
      exec(kNop);
      exec(kNop);
    }
  }
  // Run `instruction` at system speed behind a BREAKPT-marked NOP; true once back.
  bool system_speed(std::uint32_t instruction) {
    exec(kNop);
    exec(kNop, true);
    exec(instruction);
    exec(kNop);
    scan_ir(0x4);
    idle();
    return (ice_read(0x01) & 9) == 9;
  }
  // Load R0-R15 (PC = resume address) and leave debug state through the return branch.
  void restart_at(const std::vector<std::uint32_t>& r0_to_r15) {
    load_multiple(r0_to_r15);
    exec(kNop, true);
    exec(0xEAFFFFFB);  // B back by 5 words from its own address + 8
    exec(kNop);
    scan_ir(0x4);
    idle();
  }

 private:
  qsim::Board& board_;
  int chain_ = -1;
};

}  // namespace qsim_test
