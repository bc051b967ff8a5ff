#ifndef QUILLOX_ARMDEBUG_ICE_H
#define QUILLOX_ARMDEBUG_ICE_H

// The ARM7TDMI's EmbeddedICE logic, reached through scan chain 2: register
// access, the debug request, the debug communications channel (DCC), the last
// debug status word, and the TAP's identification code.

#include <cstdint>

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
constexpr std::uint32_t DEBUG_STATUS_THUMB = 0x10;

// How often the comms control register is read before a transfer gives up:
// a first read and 0x10000 retries.
constexpr int DCC_POLL_READS = 0x10001;

// One access to an EmbeddedICE register through the 38-bit chain-2 frame (data
// bits 0-31, register number 32-36, write bit 37). A write is one scan and
// returns the value given; a read is two scans and returns the register.
std::uint32_t ice_access(int register_argument, std::uint32_t value);

// Sets DBGRQ in the debug control register. Does not wait for the core.
void arm_debug_request();

// Writes a word to the DCC once the core has taken the previous one.
// 0, or -1 when the core did not read within DCC_POLL_READS reads.
int dcc_send(std::uint32_t word);

// Reads a word the core wrote to the DCC. 0, or -1 (word untouched) when none
// came within DCC_POLL_READS reads.
int dcc_receive(std::uint32_t& word);

// The core counts as running again: the debug status is cleared and no scan
// chain counts as selected.
void arm_forget_state();

// Reads the 32-bit identification code through the IDCODE instruction.
std::uint32_t read_idcode();

// The last debug status word read while halting; 0 while the core counts as running.
std::uint32_t debug_status();
void record_debug_status(std::uint32_t status);
bool core_is_stopped();
bool status_shows_stopped(std::uint32_t status);

#endif
