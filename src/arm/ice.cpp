// EmbeddedICE access through scan chain 2, the debug request and the debug
// communications channel (DCC).

#include <array>

#include "arm/arm_core.h"
#include "base/bits.h"

namespace quillox {

namespace {

constexpr int kChain2Bits = 38;
constexpr std::uint32_t kDebugRequest = 0x2;
constexpr std::uint32_t kCommsHostWordPending = 0x1;  // the core has not read our last word yet
constexpr std::uint32_t kCommsCoreWordWaiting = 0x2;  // the core wrote a word for us

}  // namespace

void ArmCore::scan_ice_frame(int register_argument, std::uint32_t value) {
  const std::array<std::uint8_t, 5> frame{
      static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value >> 16),
      static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(register_argument)};
  tap_.select_chain(2);
  tap_.scan_dr(nullptr, frame.data(), kChain2Bits);
}

// After a frame that named a register for reading, the next scan brings its
// contents out (and names register 0 for a read that nothing collects).
CaptureTicket ArmCore::bring_out_ice_register() {
  const std::array<std::uint8_t, 5> zeros{};
  return tap_.scan_dr_deferred(zeros.data(), kChain2Bits);
}

std::uint32_t ArmCore::ice_access(int register_argument, std::uint32_t value) {
  scan_ice_frame(register_argument, value);
  if ((register_argument & ICE_WRITE) != 0) return value;
  std::uint32_t contents = 0;
  take_ice_word(bring_out_ice_register(), contents);
  return contents;
}

CaptureTicket ArmCore::ice_read_deferred(int register_argument) {
  scan_ice_frame(register_argument, 0);
  return bring_out_ice_register();
}

int ArmCore::take_ice_word(CaptureTicket ticket, std::uint32_t& value) {
  std::array<std::uint8_t, 5> capture{};
  const int status = tap_.take(ticket, capture.data());
  value = little_endian_word(capture.data());
  return status;
}

void ArmCore::debug_request() { ice_access(ICE_DEBUG_CONTROL | ICE_WRITE, kDebugRequest); }

void ArmCore::clear_debug_request() { ice_access(ICE_DEBUG_CONTROL | ICE_WRITE, 0); }

// Polls the comms control register until `flag` is set (wanted true) or clear.
bool ArmCore::wait_for_comms(std::uint32_t flag, bool wanted) {
  for (int read = 0; read < DCC_POLL_READS; ++read) {
    const bool set = (ice_access(ICE_COMMS_CONTROL, 0) & flag) != 0;
    if (tap_.link_failed()) return false;
    if (set == wanted) return true;
  }
  return false;
}

int ArmCore::dcc_send(std::uint32_t word) {
  if (!wait_for_comms(kCommsHostWordPending, false)) return -1;
  ice_access(ICE_COMMS_DATA | ICE_WRITE, word);
  return 0;
}

int ArmCore::dcc_receive(std::uint32_t& word) {
  if (!wait_for_comms(kCommsCoreWordWaiting, true)) return -1;
  const std::uint32_t received = ice_access(ICE_COMMS_DATA, 0);
  if (tap_.link_failed()) return -1;
  word = received;
  return 0;
}

void ArmCore::forget_state() {
  debug_status_ = 0;
  tap_.select_chain(NO_CHAIN);
}

}  // namespace quillox
