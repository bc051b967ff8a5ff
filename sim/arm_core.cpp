#include "arm_core.h"

#include "sim_log.h"

namespace qsim {

// ---- run control ----------------------------------------------------------------------

namespace {

const char* entry_name(DebugEntry reason) {
  switch (reason) {
    case DebugEntry::Breakpoint: return "breakpoint";
    case DebugEntry::Watchpoint: return "watchpoint";
    case DebugEntry::DebugRequest: return "debug request";
    default: return "system-speed access completed";
  }
}

// A branch to itself that changes nothing else: once taken it is taken for ever.
bool is_plain_branch(const PipelineSlot& slot) {
  if (slot.thumb)
    return (slot.word & 0xF800) == 0xE000 || ((slot.word & 0xF000) == 0xD000 && (slot.word & 0x0E00) != 0x0E00);
  return (slot.word & 0x0F000000) == 0x0A000000;
}

}  // namespace

ArmCore::ArmCore(Bus& memory, EmbeddedIce& ice) : memory_(memory), ice_(ice) { cycles_.reserve(32); }

void ArmCore::system_reset(std::uint32_t start_address) {
  regs_ = RegisterFile{};
  if (start_address & 1) regs_.cpsr |= cpsr_bits::kThumb;
  pc_ = start_address & (regs_.thumb() ? ~1u : ~3u);
  in_debug_ = false;
  spinning_ = false;
  executing_ = decoded_ = fetched_ = PipelineSlot{};
  cycles_.clear();
  cycle_index_ = 0;
  system_speed_sequence_ = 0;
  breakpt_capture_ = false;
  ice_.comms.clear();
  log_event("system reset: core running from 0x%08X, CPSR 0x%08X", pc_, regs_.cpsr);
}

void ArmCore::enter_debug(std::uint32_t next_instruction, DebugEntry reason) {
  in_debug_ = true;
  spinning_ = false;
  executing_ = decoded_ = fetched_ = PipelineSlot{};
  cycles_.clear();
  cycle_index_ = 0;
  system_speed_sequence_ = 0;
  bus_out_ = 0;
  pc_ = next_instruction;
  // How far the prefetch has run past the instruction the core will resume at. A
  // breakpointed instruction reached execute with two more behind it, and a watchpoint is
  // taken the same way on the instruction after the access: the first instruction fed in
  // debug state sits three instructions on (STM of the PC there stores next + 24 in ARM
  // state). A debug request stops on the boundary with the next instruction in decode:
  // two instructions on (next + 20). After a system-speed access the core comes back with
  // the prefetch two instructions past the one after that access.
  unsigned size = regs_.thumb() ? 2 : 4;
  unsigned ahead = reason == DebugEntry::Breakpoint || reason == DebugEntry::Watchpoint ? 3 : 2;
  fetch_address_ = next_instruction + ahead * size;
  breakpt_capture_ = reason == DebugEntry::Watchpoint || reason == DebugEntry::SystemSpeedAccess;
  log_event("debug state entered (%s), next instruction at 0x%08X", entry_name(reason), next_instruction);
}

bool ArmCore::fetch_breaks(std::uint32_t address, std::uint32_t word, bool thumb) const {
  BusAccess access;
  access.address = address;
  access.data = thumb ? (word & 0xFFFF) * 0x00010001u : word;
  access.size = thumb ? 2 : 4;
  access.instruction_fetch = true;
  access.privileged = regs_.mode() != cpsr_bits::kUser;
  return ice_.would_match(access);
}

void ArmCore::check_debug_entry() {
  if (in_debug_ || never_halt_) return;
  if (ice_.debug_request()) {
    enter_debug(pc_, DebugEntry::DebugRequest);
    return;
  }
  if (!ice_.any_enabled()) return;
  bool thumb = regs_.thumb();
  std::uint32_t word = memory_.read_word(pc_);
  if (thumb) word = (pc_ & 2) ? word >> 16 : word & 0xFFFF;
  if (fetch_breaks(pc_, word, thumb)) enter_debug(pc_, DebugEntry::Breakpoint);
}

void ArmCore::branch_exchange(std::uint32_t target) {
  if (target & 1)
    regs_.cpsr |= cpsr_bits::kThumb;
  else
    regs_.cpsr &= ~cpsr_bits::kThumb;
  pc_ = target & (regs_.thumb() ? ~1u : ~3u);
  spinning_ = false;
}

// IRQ and FIQ are taken between instructions: the return address in R14 of the new mode is
// the next instruction's plus 4 in either state (SUBS PC, R14, #4 returns), FIQ before IRQ
// when both wait, and FIQ masks both.
void ArmCore::take_interrupt() {
  const bool fiq = interrupt_lines_->fiq && !(regs_.cpsr & cpsr_bits::kFiqDisable);
  branched_ = false;
  take_exception(fiq ? 0x1Cu : 0x18u, fiq ? cpsr_bits::kFiq : cpsr_bits::kIrq, pc_ + 4);
  if (fiq) regs_.cpsr |= cpsr_bits::kFiqDisable;
  pc_ = branch_target_;
  branched_ = false;
  spinning_ = false;
}

std::uint64_t ArmCore::run(std::uint64_t budget) {
  if (spinning_ && !in_debug_ && interrupt_pending()) spinning_ = false;
  if (in_debug_ || still_ || spinning_) {
    check_debug_entry();
    return 0;
  }
  pipelined_ = false;
  std::uint64_t used = 0;
  while (used < budget) {
    if (!never_halt_ && ice_.debug_request()) {
      enter_debug(pc_, DebugEntry::DebugRequest);
      return used;
    }
    if (interrupt_pending()) {
      take_interrupt();
      used += 3;  // the exception entry refills the pipeline
    }
    if (pc_ - trap_base_ < trap_size_) {
      trap_handler_->on_trap(*this, pc_);
      used += 3;
      if (spinning_ || in_debug_) return used;
      continue;
    }
    bool thumb = regs_.thumb();
    PipelineSlot slot;
    slot.valid = true;
    slot.thumb = thumb;
    slot.address = pc_;
    slot.word = memory_.read(pc_, thumb ? 2 : 4);
    bool watching = !never_halt_ && ice_.any_enabled();
    if (watching) {
      BusAccess fetch;
      fetch.address = pc_;
      fetch.data = thumb ? slot.word * 0x00010001u : slot.word;
      fetch.size = thumb ? 2 : 4;
      fetch.instruction_fetch = true;
      fetch.privileged = regs_.mode() != cpsr_bits::kUser;
      // A breakpointed instruction is not executed: the core stops before it.
      if (ice_.matches(fetch)) {
        enter_debug(pc_, DebugEntry::Breakpoint);
        return used;
      }
    }
    cycles_.clear();
    watch_hit_ = false;
    execute(slot);
    for (cycle_index_ = 0; cycle_index_ < cycles_.size(); ++cycle_index_) {
      BusCycle cycle = cycles_[cycle_index_];
      run_bus_cycle(cycle, BusMode::System);
    }
    ++instructions_;
    used += 1 + cycles_.size() + (branched_ ? 2 : 0);
    std::uint32_t next = branched_ ? branch_target_ : pc_ + (thumb ? 2u : 4u);
    if (branched_ && next == slot.address && cycles_.empty() && is_plain_branch(slot)) {
      spinning_ = true;
      log_event("core spinning on the branch to itself at 0x%08X", next);
      return used;
    }
    pc_ = next;
    if (watch_hit_ && watching) {
      enter_debug(pc_, DebugEntry::Watchpoint);
      return used;
    }
  }
  return used;
}

void ArmCore::debug_clock() {
  if (!in_debug_) return;
  pipelined_ = true;
  clock_cycle(BusMode::Scan);
}

void ArmCore::restart() {
  if (!in_debug_) return;
  std::uint64_t follower = system_speed_sequence_;
  bool follower_pending =
      follower != 0 &&
      ((decoded_.valid && decoded_.sequence == follower) || (fetched_.valid && fetched_.sequence == follower) ||
       (executing_.valid && executing_.sequence == follower && cycle_index_ < cycles_.size()));
  in_debug_ = false;
  spinning_ = false;
  system_speed_sequence_ = 0;
  breakpt_capture_ = false;
  auto leave = [this](const char* how) {
    unsigned size = regs_.thumb() ? 2 : 4;
    pc_ = decoded_.valid ? decoded_.address : fetch_address_ - 2 * size;
    executing_ = decoded_ = fetched_ = PipelineSlot{};
    cycles_.clear();
    cycle_index_ = 0;
    log_event("debug state left%s, running from 0x%08X", how, pc_);
    check_debug_entry();
  };
  if (!follower_pending) {
    leave("");
    return;
  }
  // Leave debug state and run at system speed until the instruction after the
  // BREAKPT-marked one has completed.
  pipelined_ = true;
  std::uint32_t follower_address = 0;
  bool follower_thumb = false;
  bool completed = false;
  for (int cycle = 0; cycle < 256 && !completed; ++cycle) {
    clock_cycle(BusMode::System);
    if (executing_.valid && executing_.sequence == follower) {
      follower_address = executing_.address;
      follower_thumb = executing_.thumb;
      completed = cycle_index_ >= cycles_.size();
    }
  }
  log_event("system-speed instruction 0x%08X at 0x%08X ran", executing_.word, executing_.address);
  if (completed && branched_) {
    leave(" through the return branch");
    return;
  }
  enter_debug(follower_address + (follower_thumb ? 2u : 4u), DebugEntry::SystemSpeedAccess);
}

}  // namespace qsim
