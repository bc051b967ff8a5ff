// EmbeddedICE access through scan chain 2, the debug request, the debug
// communications channel (DCC) and who holds the two watchpoint units.

#include "arm/ice.h"

#include <array>
#include <cassert>

#include "base/bits.h"

namespace quillox {

namespace {

constexpr int kChain2Bits = 38;
constexpr std::uint32_t kDebugRequest = 0x2;

// Unit n's registers start at 0x08 + 8n, in WatchUnitSetting's order.
int unit_register(int unit, int field) { return ICE_WP0_ADDRESS_VALUE + 8 * unit + field; }
constexpr int kFieldControlValue = 4;

std::string holders_text(const std::array<std::optional<UnitUser>, WATCH_UNIT_COUNT>& holders) {
  std::string text;
  for (int unit = 0; unit < WATCH_UNIT_COUNT; ++unit) {
    const auto& holder = holders[static_cast<std::size_t>(unit)];
    if (!holder) continue;
    if (!text.empty()) text += ", ";
    text += "unit " + std::to_string(unit) + " by " + unit_user_name(*holder);
  }
  return text;
}

}  // namespace

const char* unit_user_name(UnitUser user) {
  switch (user) {
    case UnitUser::Halt: return "the halt";
    case UnitUser::Step: return "single-step";
    case UnitUser::GdbPoints: return "GDB's breakpoints and watchpoints";
    case UnitUser::Semihosting: return "semihosting";
  }
  return "?";
}

void EmbeddedIce::scan_frame(int register_argument, std::uint32_t value) {
  // Register number and write bit fill the frame's last six bits; anything
  // above them would be cut off and reach another register.
  assert(register_argument >= 0 && register_argument <= (0x1F | ICE_WRITE));
  const std::array<std::uint8_t, 5> frame{
      static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value >> 16),
      static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(register_argument)};
  tap_.select_chain(2);
  tap_.write_dr(frame.data(), kChain2Bits);
}

// After a frame that named a register for reading, the next scan brings its
// contents out (and names register 0 for a read that nothing collects).
CaptureTicket EmbeddedIce::bring_out_register() {
  const std::array<std::uint8_t, 5> zeros{};
  return tap_.scan_dr_deferred(zeros.data(), kChain2Bits);
}

std::uint32_t EmbeddedIce::access(int register_argument, std::uint32_t value) {
  scan_frame(register_argument, value);
  if ((register_argument & ICE_WRITE) != 0) return value;
  std::uint32_t contents = 0;
  // A lost link is the caller's to see (link_failed()); the word is then as captured.
  static_cast<void>(take_word(bring_out_register(), contents));
  return contents;
}

CaptureTicket EmbeddedIce::read_deferred(int register_argument) {
  scan_frame(register_argument, 0);
  return bring_out_register();
}

Status EmbeddedIce::take_word(CaptureTicket ticket, std::uint32_t& value) {
  std::array<std::uint8_t, 5> capture{};
  Status status = tap_.take(ticket, capture.data());
  value = little_endian_word(capture.data());
  return status;
}

void EmbeddedIce::debug_request() { access(ICE_DEBUG_CONTROL | ICE_WRITE, kDebugRequest); }

void EmbeddedIce::clear_debug_request() { access(ICE_DEBUG_CONTROL | ICE_WRITE, 0); }

// Polls the comms control register until `flag` is set (wanted true) or clear.
bool EmbeddedIce::wait_for_comms(std::uint32_t flag, bool wanted) {
  for (int read = 0; read < DCC_POLL_READS; ++read) {
    const bool set = (access(ICE_COMMS_CONTROL, 0) & flag) != 0;
    if (tap_.link_failed()) return false;
    if (set == wanted) return true;
  }
  return false;
}

Status EmbeddedIce::comms_timeout() {
  if (tap_.link_failed()) return adapter_error("");
  return command_error("the core did not answer on the comms channel in time");
}

Status EmbeddedIce::dcc_send(std::uint32_t word) {
  if (!wait_for_comms(ICE_COMMS_HOST_WORD_PENDING, false)) return comms_timeout();
  access(ICE_COMMS_DATA | ICE_WRITE, word);
  return {};
}

Status EmbeddedIce::dcc_receive(std::uint32_t& word) {
  if (!wait_for_comms(ICE_COMMS_CORE_WORD_WAITING, true)) return comms_timeout();
  const std::uint32_t received = access(ICE_COMMS_DATA, 0);
  if (tap_.link_failed()) return adapter_error("");
  word = received;
  return {};
}

Expected<int> EmbeddedIce::claim_unit(UnitUser user) {
  for (int unit = 0; unit < WATCH_UNIT_COUNT; ++unit) {
    auto& holder = holders_[static_cast<std::size_t>(unit)];
    if (holder) continue;
    holder = user;
    return unit;
  }
  return command_error(std::string("no watchpoint unit free for ") + unit_user_name(user) + ": " +
                       holders_text(holders_));
}

Status EmbeddedIce::claim_both(UnitUser user) {
  for (const auto& holder : holders_) {
    if (holder && *holder != user) {
      return command_error(std::string("both watchpoint units needed for ") + unit_user_name(user) +
                           ", held: " + holders_text(holders_));
    }
  }
  for (auto& holder : holders_) holder = user;
  return Status::ok();
}

int EmbeddedIce::units_available_to(UnitUser user) const {
  int available = 0;
  for (const auto& holder : holders_) {
    if (!holder || *holder == user) ++available;
  }
  return available;
}

void EmbeddedIce::write_unit_register(UnitUser user, int unit, int field, std::uint32_t value) {
  assert(holds(user, unit));
  (void)user;
  access(unit_register(unit, field) | ICE_WRITE, value);
}

void EmbeddedIce::program_unit(UnitUser user, int unit, const WatchUnitSetting& setting) {
  write_unit_register(user, unit, kFieldControlValue, 0);  // off while it changes
  write_unit_register(user, unit, 0, setting.address_value);
  write_unit_register(user, unit, 1, setting.address_mask);
  write_unit_register(user, unit, 2, setting.data_value);
  write_unit_register(user, unit, 3, setting.data_mask);
  write_unit_register(user, unit, 5, setting.control_mask);
  write_unit_register(user, unit, kFieldControlValue, setting.control_value);
}

void EmbeddedIce::release(UnitUser user) {
  for (int unit = 0; unit < WATCH_UNIT_COUNT; ++unit) {
    if (!holds(user, unit)) continue;
    write_unit_register(user, unit, kFieldControlValue, 0);
    holders_[static_cast<std::size_t>(unit)].reset();
  }
}

void EmbeddedIce::forget_claims(UnitUser user) {
  for (auto& holder : holders_) {
    if (holder == user) holder.reset();
  }
}

}  // namespace quillox
