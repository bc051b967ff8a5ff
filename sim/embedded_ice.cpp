#include "embedded_ice.h"

#include "sim_log.h"

namespace qsim {

std::uint32_t EmbeddedIce::debug_status(const CoreSignals& core) const {
  std::uint32_t status = 0;
  if (core.in_debug) status |= 1u << 0;    // DBGACK
  if (debug_request()) status |= 1u << 1;  // DBGRQ
  bool interrupts_enabled = !core.in_debug && !(debug_control & debug_control::kIntdis);
  if (interrupts_enabled) status |= 1u << 2;  // IFEN
  // Accesses from debug state run to completion at once here, so the "memory access from
  // debug state completed" bit is set whenever the core is in debug state.
  if (core.in_debug) status |= 1u << 3;
  if (core.thumb) status |= 1u << 4;  // TBIT
  return status;
}

std::uint32_t EmbeddedIce::read(unsigned reg, const CoreSignals& core) {
  switch (reg) {
    case ice_reg::kDebugControl: return debug_control;
    case ice_reg::kDebugStatus: return debug_status(core);
    case ice_reg::kCommsControl:
      return (kEmbeddedIceVersion << 28) | (comms.to_host_full ? 2u : 0u) | (comms.to_core_full ? 1u : 0u);
    case ice_reg::kCommsData: comms.to_host_full = false; return comms.to_host;
    default: break;
  }
  for (unsigned unit = 0; unit < 2; ++unit) {
    unsigned base = unit == 0 ? ice_reg::kWatch0Base : ice_reg::kWatch1Base;
    if (reg < base || reg >= base + 6) continue;
    const WatchpointUnit& w = watchpoints[unit];
    switch (reg - base) {
      case 0: return w.address_value;
      case 1: return w.address_mask;
      case 2: return w.data_value;
      case 3: return w.data_mask;
      case 4: return w.control_value;
      default: return w.control_mask;
    }
  }
  return 0;
}

void EmbeddedIce::write(unsigned reg, std::uint32_t value) {
  switch (reg) {
    case ice_reg::kDebugControl:
      debug_control = value & 0x7;
      log_event("debug control <- 0x%X", debug_control);
      return;
    case ice_reg::kCommsData:
      comms.to_core = value;
      comms.to_core_full = true;
      log_event("comms channel: host wrote 0x%08X", value);
      return;
    default: break;
  }
  for (unsigned unit = 0; unit < 2; ++unit) {
    unsigned base = unit == 0 ? ice_reg::kWatch0Base : ice_reg::kWatch1Base;
    if (reg < base || reg >= base + 6) continue;
    WatchpointUnit& w = watchpoints[unit];
    switch (reg - base) {
      case 0: w.address_value = value; break;
      case 1: w.address_mask = value; break;
      case 2: w.data_value = value; break;
      case 3: w.data_mask = value; break;
      case 4:
        w.control_value = value & 0x1FF;
        if (unit == 1) chain_out = false;  // writing the control value clears CHAINOUT
        break;
      default: w.control_mask = value & 0xFF; break;
    }
    log_event("watchpoint %u register %u <- 0x%08X", unit, reg - base, value);
  }
  // Debug status and comms control are read-only; other numbers hold nothing.
}

namespace {

struct UnitResult {
  bool address_control = false;  // address and control comparators
  bool data = false;             // data comparator
};

UnitResult compare(const WatchpointUnit& w, const BusAccess& access, std::uint32_t chain_range_inputs) {
  std::uint32_t signals = (access.write ? watch_control::kNrw : 0u) |
                          ((access.size == 4   ? 2u
                            : access.size == 2 ? 1u
                                               : 0u)
                           << watch_control::kMasShift) |
                          (access.instruction_fetch ? 0u : watch_control::kNopc) |
                          (access.privileged ? watch_control::kNtrans : 0u) | chain_range_inputs;
  // A 16-bit instruction fetch is compared on the valid half of the data bus only.
  std::uint32_t lanes = 0xFFFFFFFFu;
  if (access.instruction_fetch && access.size == 2) lanes = (access.address & 2) ? 0xFFFF0000u : 0x0000FFFFu;
  UnitResult r;
  r.address_control = ((access.address ^ w.address_value) & ~w.address_mask) == 0 &&
                      ((signals ^ w.control_value) & ~w.control_mask & 0xFF) == 0;
  r.data = ((access.data ^ w.data_value) & ~w.data_mask & lanes) == 0;
  return r;
}

}  // namespace

bool EmbeddedIce::would_match(const BusAccess& access) const {
  UnitResult one = compare(watchpoints[1], access, 0);
  bool range_out = one.address_control && one.data;
  std::uint32_t inputs = (chain_out ? watch_control::kChain : 0u) | (range_out ? watch_control::kRange : 0u);
  UnitResult zero = compare(watchpoints[0], access, inputs);
  bool zero_hit = (watchpoints[0].control_value & watch_control::kEnable) && zero.address_control && zero.data;
  bool one_hit = (watchpoints[1].control_value & watch_control::kEnable) && range_out;
  return zero_hit || one_hit;
}

bool EmbeddedIce::matches(const BusAccess& access) {
  bool hit = would_match(access);
  // CHAINOUT: unit 1's address and control comparators clock in its data comparator.
  UnitResult one = compare(watchpoints[1], access, 0);
  if (one.address_control) chain_out = one.data;
  return hit;
}

}  // namespace qsim
