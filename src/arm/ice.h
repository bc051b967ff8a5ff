#ifndef QUILLOX_ARM_ICE_H
#define QUILLOX_ARM_ICE_H

// The ARM7TDMI's EmbeddedICE logic, reached through scan chain 2: register
// access, the debug request, the debug communications channel, and the two
// watchpoint units. The units are owned here and lent out: whoever needs one
// (the halt, single-step, GDB's breakpoints and watchpoints, ...) claims it and
// gives it back, and a claim that cannot be served is refused with the reason,
// so two users never program the same unit.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "tap/tap.h"

namespace quillox {

// EmbeddedICE register numbers; ICE_WRITE added to a number makes a write.
constexpr int ICE_DEBUG_CONTROL = 0x00;
constexpr int ICE_DEBUG_STATUS = 0x01;
constexpr int ICE_COMMS_CONTROL = 0x04;
constexpr int ICE_COMMS_DATA = 0x05;
// The comms control register's flags, as the host sees them: R (bit 0), the core
// has not read the host's last word yet; W (bit 1), the core wrote a word the host
// has not read.
constexpr std::uint32_t ICE_COMMS_HOST_WORD_PENDING = 0x1;
constexpr std::uint32_t ICE_COMMS_CORE_WORD_WAITING = 0x2;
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

// Watchpoint control bits, as the control value and mask registers hold them
// (a mask bit set means "not compared").
constexpr std::uint32_t WATCH_CONTROL_WRITE = 0x01;  // nRW: 1 for a write
constexpr int WATCH_CONTROL_SIZE_SHIFT = 1;          // MAS[1:0]: 0 byte, 1 halfword, 2 word
constexpr std::uint32_t WATCH_CONTROL_SIZE = 0x06;
constexpr std::uint32_t WATCH_CONTROL_DATA = 0x08;     // nOPC: 1 for a data access, 0 for a fetch
constexpr std::uint32_t WATCH_CONTROL_RANGE = 0x80;    // unit 1's match, seen by unit 0
constexpr std::uint32_t WATCH_CONTROL_ENABLE = 0x100;  // ENABLE (value only)
constexpr std::uint32_t WATCH_CONTROL_MASK_ALL = 0xFF;

constexpr int WATCH_UNIT_COUNT = 2;

// One unit's six registers, in the order they are numbered.
struct WatchUnitSetting {
  std::uint32_t address_value = 0;
  std::uint32_t address_mask = 0xFFFFFFFF;
  std::uint32_t data_value = 0;
  std::uint32_t data_mask = 0xFFFFFFFF;
  std::uint32_t control_value = 0;
  std::uint32_t control_mask = WATCH_CONTROL_MASK_ALL;
};

// Who holds a watchpoint unit.
enum class UnitUser { Halt, Step, GdbPoints, Semihosting };

// "the halt", "single-step", "GDB's breakpoints and watchpoints", "semihosting".
const char* unit_user_name(UnitUser user);

class EmbeddedIce {
 public:
  explicit EmbeddedIce(Tap& tap) : tap_(tap) {}
  EmbeddedIce(const EmbeddedIce&) = delete;
  EmbeddedIce& operator=(const EmbeddedIce&) = delete;

  // One access to an EmbeddedICE register through the 38-bit chain-2 frame
  // (data bits 0-31, register number 32-36, write bit 37). A write is one scan
  // and returns the value given; a read is two scans and returns the register.
  std::uint32_t access(int register_argument, std::uint32_t value);

  // A register read whose value comes later: take_word() hands it over.
  CaptureTicket read_deferred(int register_argument);
  // The word goes to `value` also when the link was lost (as captured then);
  // the result says whether it came.
  Status take_word(CaptureTicket ticket, std::uint32_t& value);

  // Sets DBGRQ in the debug control register. Does not wait for the core.
  void debug_request();
  // Clears DBGRQ again. A core held by the request stays in debug state until
  // it is restarted or reset; without this a reset core would stop again at
  // once (EmbeddedICE keeps its registers through the system reset).
  void clear_debug_request();

  // Writes a word to the DCC once the core has taken the previous one. A
  // command error when the core did not read within DCC_POLL_READS reads, an
  // adapter error when the link was lost.
  Status dcc_send(std::uint32_t word);

  // Reads a word the core wrote to the DCC (word untouched on failure). Fails
  // as dcc_send does when none came.
  Status dcc_receive(std::uint32_t& word);

  // --- The watchpoint units ---
  // Claims one free unit for `user` (unit 0 first): its number, or a refusal
  // naming who holds both. A unit the user already holds is not handed out again.
  Expected<int> claim_unit(UnitUser user);
  // Claims both units, for settings that tie them together (unit 1's match
  // seen by unit 0): refused unless both are free or already the user's.
  Status claim_both(UnitUser user);
  // How many units `user` could hold now: those free and those it holds.
  int units_available_to(UnitUser user) const;
  // Who holds unit n, if anyone.
  std::optional<UnitUser> holder(int unit) const { return holders_[static_cast<std::size_t>(unit)]; }
  bool holds(UnitUser user, int unit) const { return holder(unit) == user; }

  // Writes one of a held unit's registers (0 address value ... 5 control mask).
  void write_unit_register(UnitUser user, int unit, int field, std::uint32_t value);
  // Programs a held unit: switched off first, then every register, the control
  // value (which holds ENABLE) last.
  void program_unit(UnitUser user, int unit, const WatchUnitSetting& setting);
  // Switches off every unit the user holds and gives them back.
  void release(UnitUser user);
  // Gives the user's units back without writing to them (left as they are, for
  // a user that could not reach the core).
  void forget_claims(UnitUser user);

 private:
  bool wait_for_comms(std::uint32_t flag, bool wanted);
  Status comms_timeout();
  void scan_frame(int register_argument, std::uint32_t value);
  CaptureTicket bring_out_register();

  Tap& tap_;
  std::array<std::optional<UnitUser>, WATCH_UNIT_COUNT> holders_{};
};

}  // namespace quillox

#endif
