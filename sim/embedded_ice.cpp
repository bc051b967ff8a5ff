#include "embedded_ice.h"

#include "sim_log.h"

namespace qsim {

std::uint32_t EmbeddedIce::debug_status(const CoreSignals& core) const {
    std::uint32_t status = 0;
    if (core.in_debug) status |= 1u << 0;              // DBGACK
    if (debug_request()) status |= 1u << 1;            // DBGRQ
    bool interrupts_enabled = !core.in_debug && !(debug_control & debug_control::kIntdis);
    if (interrupts_enabled) status |= 1u << 2;         // IFEN
    // Accesses from debug state run to completion at once here, so the "memory access from
    // debug state completed" bit is set whenever the core is in debug state.
    if (core.in_debug) status |= 1u << 3;
    if (core.thumb) status |= 1u << 4;                 // TBIT
    return status;
}

std::uint32_t EmbeddedIce::read(unsigned reg, const CoreSignals& core) {
    switch (reg) {
    case ice_reg::kDebugControl: return debug_control;
    case ice_reg::kDebugStatus: return debug_status(core);
    case ice_reg::kCommsControl:
        return (kEmbeddedIceVersion << 28) | (comms.to_host_full ? 2u : 0u) | (comms.to_core_full ? 1u : 0u);
    case ice_reg::kCommsData:
        comms.to_host_full = false;
        return comms.to_host;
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
        case 4: w.control_value = value & 0x1FF; break;
        default: w.control_mask = value & 0xFF; break;
        }
        log_event("watchpoint %u register %u <- 0x%08X", unit, reg - base, value);
    }
    // Debug status and comms control are read-only; other numbers hold nothing.
}

bool EmbeddedIce::fetch_matches(std::uint32_t address, std::uint32_t instruction, bool privileged) const {
    // Bus signals of an instruction fetch: a word read with nOPC low.
    std::uint32_t signals = (2u << watch_control::kMasShift) | (privileged ? watch_control::kNtrans : 0u);
    for (const WatchpointUnit& w : watchpoints) {
        if (!(w.control_value & watch_control::kEnable)) continue;
        if ((address ^ w.address_value) & ~w.address_mask) continue;
        if ((instruction ^ w.data_value) & ~w.data_mask) continue;
        if ((signals ^ w.control_value) & ~w.control_mask & 0xFF) continue;
        return true;
    }
    return false;
}

}  // namespace qsim
