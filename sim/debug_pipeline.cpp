#include "arm_core.h"

#include "arm_core_internal.h"

namespace qsim {

using namespace core_detail;

// ---- pipelined engine -----------------------------------------------------------------

std::uint32_t ArmCore::fetch_word(BusMode mode, std::uint32_t address, bool thumb) {
  if (mode == BusMode::System) return memory_.read(address, thumb ? 2 : 4);
  // In debug state the core takes a Thumb halfword from the half of the data bus that
  // its address selects, as on a little-endian bus.
  if (thumb) return (address & 2) ? scan_word_ >> 16 : scan_word_ & 0xFFFF;
  return scan_word_;
}

void ArmCore::clock_cycle(BusMode mode) {
  if (cycle_index_ < cycles_.size()) {
    BusCycle cycle = cycles_[cycle_index_++];  // a copy: the cycle may queue more cycles
    run_bus_cycle(cycle, mode);
  } else {
    advance_pipeline(mode);
  }
  // The data bus as chain 1 captures it: the word the coming store cycle drives, or else
  // the word last put on the bus through the chain.
  if (cycle_index_ < cycles_.size() && cycles_[cycle_index_].kind == BusCycle::Kind::Store)
    bus_out_ = cycles_[cycle_index_].value;
  else
    bus_out_ = scan_word_;
}

PipelineSlot ArmCore::fetch_slot(BusMode mode) {
  PipelineSlot slot;
  slot.valid = true;
  slot.thumb = regs_.thumb();
  slot.address = fetch_address_;
  slot.word = fetch_word(mode, fetch_address_, slot.thumb);
  slot.breakpt = mode == BusMode::Scan && scan_breakpt_;
  slot.sequence = next_sequence_++;
  if (slot.breakpt) system_speed_sequence_ = slot.sequence + 1;
  fetch_address_ += slot.thumb ? 2 : 4;
  return slot;
}

void ArmCore::advance_pipeline(BusMode mode) {
  PipelineSlot slot = fetch_slot(mode);
  executing_ = decoded_;
  decoded_ = fetched_;
  fetched_ = slot;
  cycles_.clear();
  cycle_index_ = 0;
  branched_ = false;
  if (executing_.valid) execute(executing_);
}

void ArmCore::run_bus_cycle(const BusCycle& cycle, BusMode mode) {
  switch (cycle.kind) {
    case BusCycle::Kind::Load: {
      std::uint32_t value;
      unsigned lane = cycle.address & 3;
      if (mode == BusMode::Scan) {
        std::uint32_t word = scan_word_;
        if (cycle.size == 4)
          value = word;
        else if (cycle.size == 2)
          value = (word >> ((lane & 2) * 8)) & 0xFFFF;
        else
          value = (word >> (lane * 8)) & 0xFF;
      } else {
        value = memory_.read(cycle.size == 4 ? cycle.address & ~3u : cycle.address, cycle.size);
        if (!pipelined_ && ice_.any_enabled()) {
          BusAccess access;
          access.address = cycle.address;
          access.size = cycle.size;
          access.privileged = regs_.mode() != cpsr_bits::kUser && !cycle.user_access;
          if (cycle.size == 4) {
            access.data = value;
          } else {  // the other lanes carry what the memory drives with it
            unsigned shift = 8 * (cycle.address & (cycle.size == 2 ? 2u : 3u));
            std::uint32_t lanes = (cycle.size == 2 ? 0xFFFFu : 0xFFu) << shift;
            access.data = (memory_.read_word(cycle.address) & ~lanes) | (value << shift);
          }
          if (ice_.matches(access)) watch_hit_ = true;
        }
      }
      if (cycle.size == 4) {
        if (cycle.rotate_unaligned) value = rotate_right(value, lane * 8);
      } else if (cycle.sign_extend) {
        if (cycle.size == 2 && (value & 0x8000)) value |= 0xFFFF0000u;
        if (cycle.size == 1 && (value & 0x80)) value |= 0xFFFFFF00u;
      }
      if (cycle.reg == 15)
        pending_pc_ = value;
      else if (cycle.user_bank)
        regs_.set_user_reg(cycle.reg, value);
      else
        regs_.r[cycle.reg] = value;
      break;
    }
    case BusCycle::Kind::Store:
      if (mode == BusMode::System) {
        memory_.write(cycle.address, cycle.value, cycle.size);
        if (!pipelined_ && ice_.any_enabled()) {
          BusAccess access;
          access.address = cycle.address;
          access.data = cycle.value;
          access.size = cycle.size;
          access.write = true;
          access.privileged = regs_.mode() != cpsr_bits::kUser && !cycle.user_access;
          if (ice_.matches(access)) watch_hit_ = true;
        }
      }
      break;
    case BusCycle::Kind::Internal:
      if (cycle.branch_to_loaded_pc) {
        if (cycle.restore_cpsr && regs_.has_spsr()) regs_.set_cpsr(regs_.spsr());
        write_pc(pending_pc_);
      }
      break;
    case BusCycle::Kind::Refill: {
      PipelineSlot slot = fetch_slot(mode);
      decoded_ = fetched_;
      fetched_ = slot;
      break;
    }
  }
}

}  // namespace qsim
