#ifndef QUILLOX_ARM_ICE_H
#define QUILLOX_ARM_ICE_H

// The ARM7TDMI's EmbeddedICE logic, reached through scan chain 2: register
// numbers, debug status bits and the debug communications channel's limits.
// The accesses themselves are ArmCore members (arm_core.h).

#include <cstdint>

namespace quillox {

// EmbeddedICE register numbers; ICE_WRITE added to a number makes a write.
constexpr int ICE_DEBUG_CONTROL = 0x00;
constexpr int ICE_DEBUG_STATUS = 0x01;
constexpr int ICE_COMMS_CONTROL = 0x04;
constexpr int ICE_COMMS_DATA = 0x05;
constexpr int ICE_WP0_ADDRESS_VALUE = 0x08;
constexpr int ICE_WP0_ADDRESS_MASK = 0x09;
constexpr int ICE_WP0_DATA_VALUE = 0x0A;
constexpr int ICE_WP0_DATA_MASK = 0x0B;
constexpr int ICE_WP0_CONTROL_VALUE = 0x0C;
constexpr int ICE_WP0_CONTROL_MASK = 0x0D;
constexpr int ICE_WRITE = 0x20;

// Debug status: DBGACK (bit 0) and "memory access from debug state completed"
// (bit 3) both set mean the core is stopped in debug state.
constexpr std::uint32_t DEBUG_STATUS_STOPPED = 0x09;
// DBGRQ (bit 1): a debug request is asserted, so a stop came from it.
constexpr std::uint32_t DEBUG_STATUS_DBGRQ = 0x02;
// TBIT (bit 4): the core is in Thumb state.
constexpr std::uint32_t DEBUG_STATUS_THUMB = 0x10;

// How often the comms control register is read before a transfer gives up:
// a first read and 0x10000 retries.
constexpr int DCC_POLL_READS = 0x10001;

constexpr bool status_shows_stopped(std::uint32_t status) {
  return (status & DEBUG_STATUS_STOPPED) == DEBUG_STATUS_STOPPED;
}

}  // namespace quillox

#endif
