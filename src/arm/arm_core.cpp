#include "arm/arm_core.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "base/bits.h"

namespace {

constexpr int kChain1 = 1;
constexpr int kChain1Bits = 33;
constexpr std::size_t kMaxLoadWords = 16;

// Watchpoint 0 set to match the next instruction fetch anywhere: every address
// and data bit masked out; of the control bits only nOPC (bit 3) is compared,
// against 0, with ENABLE (bit 8) set.
constexpr std::uint32_t kWatchMaskAll = 0xFFFFFFFF;
constexpr std::uint32_t kWatchControlEnable = 0x100;
constexpr std::uint32_t kWatchControlMaskAllButNopc = 0xFFFFFFF7;

std::uint32_t register_field(int n) { return static_cast<std::uint32_t>(n & 0xFF) << 12; }

}  // namespace

std::uint32_t ArmCore::exec(std::uint32_t word, int breakpoint) {
  // The word goes out most significant bit first, behind the breakpoint bit.
  const std::uint32_t reversed = bit_reverse(word, 32);
  std::array<std::uint8_t, 5> frame{static_cast<std::uint8_t>((reversed << 1) | (breakpoint != 0 ? 1u : 0u)),
                                    static_cast<std::uint8_t>(reversed >> 7), static_cast<std::uint8_t>(reversed >> 15),
                                    static_cast<std::uint8_t>(reversed >> 23),
                                    static_cast<std::uint8_t>(reversed >> 31)};
  std::array<std::uint8_t, 5> capture{};
  tap_.select_chain(kChain1);
  tap_.scan_dr(capture.data(), frame.data(), kChain1Bits);
  const std::uint32_t captured =
      (static_cast<std::uint32_t>(capture[0]) >> 1) | (static_cast<std::uint32_t>(capture[1]) << 7) |
      (static_cast<std::uint32_t>(capture[2]) << 15) | (static_cast<std::uint32_t>(capture[3]) << 23) |
      (static_cast<std::uint32_t>(capture[4]) << 31);
  // Update-DR to Run-Test/Idle: the core takes one clock.
  tap_.clock(0);
  return bit_reverse(captured, 32);
}

void ArmCore::exec_padded(std::uint32_t instruction) {
  exec(instruction, 0);
  exec(ARM_NOP, 0);
  exec(ARM_NOP, 0);
}

std::uint32_t ArmCore::read_core_register(int n) {
  exec_padded(ARM_STR_R14 | register_field(n));
  return exec(ARM_NOP, 0);
}

void ArmCore::write_core_register(int n, std::uint32_t value) {
  // A one-register LDM rather than LDR Rn, [R14]: a word load from an address
  // that is not word-aligned comes in rotated, and R14 holds whatever the
  // stopped program left there (an odd return address after a Thumb BL).
  // LDM ignores the address's low bits.
  exec_padded(ARM_LDMIA_R14 | (1u << (n & 0xF)));
  exec(value, 0);
  exec(ARM_NOP, 0);
  if (n == 15) {
    exec(ARM_NOP, 0);
    exec(ARM_NOP, 0);
  }
}

void ArmCore::load_multiple(std::span<const std::uint32_t> words) {
  if (words.empty()) return;
  if (words.size() > kMaxLoadWords) words = words.first(kMaxLoadWords);
  const std::uint32_t mask = (std::uint32_t{1} << words.size()) - 1;
  exec_padded(ARM_LDMIA_R14 | mask);
  for (std::uint32_t word : words) exec(word, 0);
  exec(ARM_NOP, 0);
  if ((mask & 0x8000) != 0) {
    exec(ARM_NOP, 0);
    exec(ARM_NOP, 0);
  }
}

int ArmCore::halt() {
  if (is_stopped()) return 0;
  ice_access(ICE_WP0_ADDRESS_VALUE | ICE_WRITE, 0);
  ice_access(ICE_WP0_ADDRESS_MASK | ICE_WRITE, kWatchMaskAll);
  ice_access(ICE_WP0_DATA_VALUE | ICE_WRITE, 0);
  ice_access(ICE_WP0_DATA_MASK | ICE_WRITE, kWatchMaskAll);
  ice_access(ICE_WP0_CONTROL_VALUE | ICE_WRITE, kWatchControlEnable);
  ice_access(ICE_WP0_CONTROL_MASK | ICE_WRITE, kWatchControlMaskAllButNopc);
  for (int read = 0; read < HALT_POLL_READS; ++read) {
    record_debug_status(ice_access(ICE_DEBUG_STATUS, 0));
    if (!is_stopped()) continue;
    ice_access(ICE_WP0_CONTROL_VALUE | ICE_WRITE, 0);  // disarm
    tap_.reset();
    read_registers();
    return 0;
  }
  return -1;
}

int ArmCore::entry_ahead() const {
  return (debug_status_ & DEBUG_STATUS_DBGRQ) != 0 ? ENTRY_AHEAD_DEBUG_REQUEST : ENTRY_AHEAD_BREAKPOINT;
}

// The manual's sequence for a core stopped in Thumb state, fed as Thumb
// instructions: save R0, copy the PC into R0 and save it, BX PC into ARM
// state. A store puts its data on the bus in its second cycle, two clocks after
// it was fetched; nothing is fetched in that cycle.
ArmCore::ThumbEntry ArmCore::switch_to_arm() {
  ThumbEntry entry;
  exec(THUMB_STR_R0_R0, 0);
  exec(THUMB_NOP, 0);
  exec(THUMB_NOP, 0);
  entry.r0 = exec(THUMB_NOP, 0);
  // MOV R0, PC is the fourth instruction fetched since the stop.
  exec(THUMB_MOV_R0_PC, 0);
  exec(THUMB_STR_R0_R0, 0);
  exec(THUMB_NOP, 0);
  exec(THUMB_NOP, 0);
  entry.pc_read = exec(THUMB_NOP, 0);
  // BX PC jumps to its own address + 4, which must be word-aligned for ARM
  // state. Fed now it sits 8 bytes past MOV R0, PC, so it reads what MOV read
  // + 8: one more halfword when that is not a multiple of 4.
  if ((entry.pc_read & 2) != 0) exec(THUMB_NOP, 0);
  exec(THUMB_BX_PC, 0);
  exec(THUMB_NOP, 0);
  exec(THUMB_NOP, 0);
  // The branch has refilled the pipeline: the next word is fetched in ARM state.
  return entry;
}

void ArmCore::read_registers() {
  RegisterCache& cache = registers;
  const bool thumb = (debug_status_ & DEBUG_STATUS_THUMB) != 0;
  const ThumbEntry entry = thumb ? switch_to_arm() : ThumbEntry{};
  exec_padded(ARM_STMIA_R0_ALL);
  for (int k = 0; k < 16; ++k) cache.regs[static_cast<std::size_t>(k)] = exec(ARM_NOP, 0);
  exec_padded(ARM_MRS_R0_CPSR);
  cache.regs[REG_CPSR] = read_core_register(0);
  const auto ahead = static_cast<std::uint32_t>(entry_ahead());
  if (thumb) {
    // MOV R0, PC sat 2 * ahead + 6 bytes past R and read its address + 4.
    cache.regs[0] = entry.r0;
    cache.regs[REG_PC] = entry.pc_read - (2 * ahead + 10);
    cache.regs[REG_CPSR] |= CPSR_THUMB;
  } else {
    // STM sat 4 * ahead bytes past R and stored its address + 12.
    cache.regs[REG_PC] -= 4 * ahead + 12;
  }
}

// Loads R0-R14 from the cache with R0 = the address and its Thumb bit, branches
// there with BX R0 and puts the program's R0 back with a PC-relative load
// (word-aligned, so the word is not rotated). The core is left in Thumb state
// with the next instruction fetched at address + 6.
void ArmCore::load_and_enter_thumb(std::uint32_t address) {
  std::array<std::uint32_t, 15> words{};
  std::copy_n(registers.regs.begin(), words.size(), words.begin());
  words[0] = address | 1;
  load_multiple(words);
  exec(ARM_BX_R0, 0);
  exec(ARM_NOP, 0);
  exec(ARM_NOP, 0);
  // The branch's refill fetches the load at address and a NOP at address + 2.
  exec(THUMB_LDR_R0_PC, 0);
  exec(THUMB_NOP, 0);
  exec(THUMB_NOP, 0);
  exec(registers.regs[0], 0);  // the load's data cycle
  exec(THUMB_NOP, 0);          // its register write: nothing is fetched
}

void ArmCore::write_registers() {
  if (!is_stopped()) return;
  const RegisterCache& cache = registers;
  const std::uint32_t pc = cache.regs[REG_PC];
  const auto ahead = static_cast<std::uint32_t>(entry_ahead());
  if (resumes_in_thumb(pc, cache.regs[REG_CPSR])) {
    // The next instruction fetched lands at (pc & ~1) + 2 * ahead.
    load_and_enter_thumb((pc & ~1u) + 2 * ahead - 6);
    return;
  }
  // After the PC load and its three NOPs the next instruction fetched sits two
  // instructions past the loaded address; an entry before pc would put it
  // `ahead` instructions past pc.
  std::array<std::uint32_t, 16> words{};
  std::copy_n(cache.regs.begin(), words.size(), words.begin());
  words[REG_PC] = pc + 4 * ahead - 8;
  load_multiple(words);
}

int ArmCore::restart() {
  RegisterCache& cache = registers;
  if (resumes_in_thumb(cache.regs[REG_PC], cache.regs[REG_CPSR])) {
    cache.regs[REG_PC] &= ~1u;
    cache.regs[REG_CPSR] |= CPSR_THUMB;
    // The T bit is not written with MSR: BX sets it.
    write_core_register(0, cache.regs[REG_CPSR] & ~CPSR_THUMB);
    exec_padded(ARM_MSR_CPSR_R0);
    load_and_enter_thumb(cache.regs[REG_PC]);
    // Fetched at PC + 6 and PC + 8; the branch runs at system speed to PC.
    exec(THUMB_NOP, 1);
    exec(THUMB_BRANCH_BACK, 0);
    exec(THUMB_NOP, 0);
  } else {
    write_core_register(0, cache.regs[REG_CPSR]);
    exec_padded(ARM_MSR_CPSR_R0);
    load_multiple(std::span<const std::uint32_t>(cache.regs.data(), 16));
    exec(ARM_NOP, 1);
    exec(ARM_BRANCH_BACK, 0);
    exec(ARM_NOP, 0);
  }
  // Run-Test/Idle with RESTART loaded: the core leaves debug state.
  tap_.scan_ir(TAP_RESTART);
  tap_.clock(0);
  forget_state();
  return 0;
}
