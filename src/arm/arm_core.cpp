#include "arm/arm_core.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "base/bits.h"

namespace quillox {

namespace {

// Watchpoint 0 set to match the next instruction fetch anywhere: every address
// and data bit masked out; of the control bits only nOPC (bit 3) is compared,
// against 0, with ENABLE (bit 8) set.
constexpr std::uint32_t kWatchMaskAll = 0xFFFFFFFF;
constexpr std::uint32_t kWatchControlEnable = 0x100;
constexpr std::uint32_t kWatchControlMaskAllButNopc = 0xFFFFFFF7;

}  // namespace

Status ArmCore::arm_halt() {
  // A unit a failed halt left armed is the one used again.
  int unit = ice.holds(UnitUser::Halt, 0) ? 0 : ice.holds(UnitUser::Halt, 1) ? 1 : -1;
  if (unit < 0) {
    Expected<int> claimed = ice.claim_unit(UnitUser::Halt);
    if (!claimed) return claimed.take_error();
    unit = *claimed;
  }
  ice.write_unit_register(UnitUser::Halt, unit, 0, 0);
  ice.write_unit_register(UnitUser::Halt, unit, 1, kWatchMaskAll);
  ice.write_unit_register(UnitUser::Halt, unit, 2, 0);
  ice.write_unit_register(UnitUser::Halt, unit, 3, kWatchMaskAll);
  ice.write_unit_register(UnitUser::Halt, unit, 4, kWatchControlEnable);
  ice.write_unit_register(UnitUser::Halt, unit, 5, kWatchControlMaskAllButNopc);
  return {};
}

Status ArmCore::halt() {
  if (is_stopped()) return {};
  if (Status armed = arm_halt(); !armed) return armed;
  for (int read = 0; read < HALT_POLL_READS; ++read) {
    const std::uint32_t status = ice_access(ICE_DEBUG_STATUS, 0);
    if (tap_.link_failed()) return adapter_error("");
    record_debug_status(status);
    if (!is_stopped()) continue;
    ice.release(UnitUser::Halt);  // disarms it
    tap_.reset();
    return read_registers();
  }
  return command_error("the core did not stop");
}

Expected<bool> ArmCore::learn_state() {
  if (is_stopped()) return true;
  const std::uint32_t status = ice_access(ICE_DEBUG_STATUS, 0);
  if (tap_.link_failed()) return adapter_error("");
  if (!status_shows_stopped(status)) return false;
  record_debug_status(status);
  if (Status read = read_registers(); !read) {
    forget_state();
    return read.take_error();
  }
  return true;
}

void ArmCore::forget_state() {
  debug_status_ = 0;
  tap_.select_chain(NO_CHAIN);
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
  feed(THUMB_STR_R0_R0, 0);
  feed(THUMB_NOP, 0);
  feed(THUMB_NOP, 0);
  entry.r0 = exec(THUMB_NOP, 0);
  // MOV R0, PC is the fourth instruction fetched since the stop.
  feed(THUMB_MOV_R0_PC, 0);
  feed(THUMB_STR_R0_R0, 0);
  feed(THUMB_NOP, 0);
  feed(THUMB_NOP, 0);
  entry.pc_read = exec(THUMB_NOP, 0);
  // BX PC jumps to its own address + 4, which must be word-aligned for ARM
  // state. Fed now it sits 8 bytes past MOV R0, PC, so it reads what MOV read
  // + 8: one more halfword when that is not a multiple of 4.
  if ((entry.pc_read & 2) != 0) feed(THUMB_NOP, 0);
  feed(THUMB_BX_PC, 0);
  feed(THUMB_NOP, 0);
  feed(THUMB_NOP, 0);
  // The branch has refilled the pipeline: the next word is fetched in ARM state.
  return entry;
}

Status ArmCore::read_registers() {
  const bool thumb = (debug_status_ & DEBUG_STATUS_THUMB) != 0;
  const ThumbEntry entry = thumb ? switch_to_arm() : ThumbEntry{};
  if (tap_.link_failed()) return adapter_error("");
  // The sixteen stored registers and the CPSR come out on captures that
  // nothing needs before the last: the host waits once, at the end.
  exec_padded(ARM_STMIA_R0_ALL);
  std::array<CaptureTicket, 16> stored{};
  for (CaptureTicket& ticket : stored) ticket = exec_deferred(ARM_NOP, 0);
  exec_padded(ARM_MRS_R0_CPSR);
  exec_padded(ARM_STR_R14 | register_field(0));
  const CaptureTicket cpsr = exec_deferred(ARM_NOP, 0);

  std::array<std::uint32_t, REGISTER_COUNT> values{};
  int status = 0;
  for (std::size_t k = 0; k < stored.size(); ++k) {
    if (!take_word(stored[k], values[k])) status = -1;
  }
  if (!take_word(cpsr, values[REG_CPSR])) status = -1;
  if (status != 0) return adapter_error("");
  const auto ahead = static_cast<std::uint32_t>(entry_ahead());
  if (thumb) {
    // MOV R0, PC sat 2 * ahead + 6 bytes past R and read its address + 4.
    values[0] = entry.r0;
    values[REG_PC] = entry.pc_read - (2 * ahead + 10);
    values[REG_CPSR] |= CPSR_THUMB;
  } else {
    // STM sat 4 * ahead bytes past R and stored its address + 12.
    values[REG_PC] -= 4 * ahead + 12;
  }
  registers.regs = values;
  return {};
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
  feed(ARM_BX_R0, 0);
  feed(ARM_NOP, 0);
  feed(ARM_NOP, 0);
  // The branch's refill fetches the load at address and a NOP at address + 2.
  feed(THUMB_LDR_R0_PC, 0);
  feed(THUMB_NOP, 0);
  feed(THUMB_NOP, 0);
  feed(registers.regs[0], 0);  // the load's data cycle
  feed(THUMB_NOP, 0);          // its register write: nothing is fetched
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

Status ArmCore::restart() {
  RegisterCache& cache = registers;
  if (resumes_in_thumb(cache.regs[REG_PC], cache.regs[REG_CPSR])) {
    cache.regs[REG_PC] &= ~1u;
    cache.regs[REG_CPSR] |= CPSR_THUMB;
    // The T bit is not written with MSR: BX sets it.
    write_core_register(0, cache.regs[REG_CPSR] & ~CPSR_THUMB);
    exec_padded(ARM_MSR_CPSR_R0);
    load_and_enter_thumb(cache.regs[REG_PC]);
    // Fetched at PC + 6 and PC + 8; the branch runs at system speed to PC.
    feed(THUMB_NOP, 1);
    feed(THUMB_BRANCH_BACK, 0);
    feed(THUMB_NOP, 0);
  } else {
    write_core_register(0, cache.regs[REG_CPSR]);
    exec_padded(ARM_MSR_CPSR_R0);
    load_multiple(std::span<const std::uint32_t>(cache.regs.data(), 16));
    feed(ARM_NOP, 1);
    feed(ARM_BRANCH_BACK, 0);
    feed(ARM_NOP, 0);
  }
  // Run-Test/Idle with RESTART loaded: the core leaves debug state.
  tap_.scan_ir(TAP_RESTART);
  tap_.clock(0);
  forget_state();
  if (tap_.link_failed()) return adapter_error("");
  return {};
}

// MSR changes the mode only outside User mode; the core runs in ARM state
// here (a Thumb stop was switched over when the registers were read), so the
// CPSR it shows has the T bit clear.
Expected<std::uint32_t> ArmCore::enter_mode(std::uint32_t mode) {
  exec_padded(ARM_MRS_R0_CPSR);
  const std::uint32_t old_cpsr = read_core_register(0);
  if (tap_.link_failed()) return adapter_error("the link to the adapter is lost");
  if ((old_cpsr & CPSR_MODE) == MODE_USER) {
    return command_error("the core stopped in User mode, which cannot reach the other modes' registers");
  }
  const std::uint32_t target = mode == MODE_USER ? MODE_SYSTEM : mode;
  write_core_register(0, (old_cpsr & ~CPSR_MODE) | target);
  exec_padded(ARM_MSR_CPSR_C_R0);
  return old_cpsr;
}

void ArmCore::leave_mode(std::uint32_t old_cpsr) {
  write_core_register(0, old_cpsr);
  exec_padded(ARM_MSR_CPSR_C_R0);
}

Expected<std::uint32_t> ArmCore::read_banked(const BankedRegister& reg) {
  const Expected<std::uint32_t> old_cpsr = enter_mode(reg.mode);
  if (!old_cpsr) return old_cpsr.error();
  if (reg.number == BANKED_SPSR) exec_padded(ARM_MRS_R0_SPSR);
  const std::uint32_t value = read_core_register(reg.number == BANKED_SPSR ? 0 : reg.number);
  leave_mode(*old_cpsr);
  if (tap_.link_failed()) return adapter_error("the link to the adapter is lost");
  return value;
}

Status ArmCore::write_banked(const BankedRegister& reg, std::uint32_t value) {
  const Expected<std::uint32_t> old_cpsr = enter_mode(reg.mode);
  if (!old_cpsr) return old_cpsr.status();
  if (reg.number == BANKED_SPSR) {
    write_core_register(0, value);
    exec_padded(ARM_MSR_SPSR_R0);
  } else {
    write_core_register(reg.number, value);
  }
  leave_mode(*old_cpsr);
  if (tap_.link_failed()) return adapter_error("the link to the adapter is lost");
  return Status::ok();
}

}  // namespace quillox
