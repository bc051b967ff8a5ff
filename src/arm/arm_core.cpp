#include "arm/arm_core.h"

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

void ArmCore::read_registers() {
  RegisterCache& cache = registers;
  exec_padded(ARM_STMIA_R0_ALL);
  for (int k = 0; k < 16; ++k) cache.regs[static_cast<std::size_t>(k)] = exec(ARM_NOP, 0);
  cache.regs[REG_PC] -= ARM_PC_STORE_OFFSET;
  exec_padded(ARM_MRS_R0_CPSR);
  cache.regs[REG_CPSR] = read_core_register(0);
}

void ArmCore::write_registers() {
  if (!is_stopped()) return;
  const RegisterCache& cache = registers;
  load_multiple(std::span<const std::uint32_t>(cache.regs.data(), 16));
}

int ArmCore::restart() {
  const RegisterCache& cache = registers;
  write_core_register(0, cache.regs[REG_CPSR]);
  exec_padded(ARM_MSR_CPSR_R0);
  load_multiple(std::span<const std::uint32_t>(cache.regs.data(), 16));
  exec(ARM_NOP, 1);
  exec(ARM_BRANCH_BACK, 0);
  exec(ARM_NOP, 0);
  // Run-Test/Idle with RESTART loaded: the core leaves debug state.
  tap_.scan_ir(TAP_RESTART);
  tap_.clock(0);
  forget_state();
  return 0;
}
