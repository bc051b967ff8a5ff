#include "armdebug/ice.h"

#include <array>

#include "jtag/tap.h"

namespace {

constexpr int kChain2Bits = 38;
constexpr std::uint32_t kDebugRequest = 0x2;
constexpr std::uint32_t kCommsHostWordPending = 0x1;  // the core has not read our last word yet
constexpr std::uint32_t kCommsCoreWordWaiting = 0x2;  // the core wrote a word for us

std::uint32_t g_debug_status = 0;

std::uint32_t little_endian_word(const std::array<std::uint8_t, 5>& bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// Polls the comms control register until `flag` is set (wanted true) or clear.
bool wait_for_comms(std::uint32_t flag, bool wanted) {
  for (int read = 0; read < DCC_POLL_READS; ++read) {
    const bool set = (ice_access(ICE_COMMS_CONTROL, 0) & flag) != 0;
    if (set == wanted) return true;
  }
  return false;
}

}  // namespace

std::uint32_t ice_access(int register_argument, std::uint32_t value) {
  std::array<std::uint8_t, 5> frame{
      static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value >> 16),
      static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(register_argument)};
  select_chain(2);
  scan_dr(nullptr, frame.data(), kChain2Bits);
  if ((register_argument & ICE_WRITE) != 0) return value;
  // The first scan named the register; the second brings its contents out (and
  // names register 0 for a read that nothing collects).
  frame.fill(0);
  scan_dr(frame.data(), frame.data(), kChain2Bits);
  return little_endian_word(frame);
}

void arm_debug_request() { ice_access(ICE_DEBUG_CONTROL | ICE_WRITE, kDebugRequest); }

int dcc_send(std::uint32_t word) {
  if (!wait_for_comms(kCommsHostWordPending, false)) return -1;
  ice_access(ICE_COMMS_DATA | ICE_WRITE, word);
  return 0;
}

int dcc_receive(std::uint32_t& word) {
  if (!wait_for_comms(kCommsCoreWordWaiting, true)) return -1;
  word = ice_access(ICE_COMMS_DATA, 0);
  return 0;
}

void arm_forget_state() {
  g_debug_status = 0;
  select_chain(NO_CHAIN);
}

std::uint32_t read_idcode() {
  scan_ir(TAP_IDCODE);
  std::array<std::uint8_t, 5> capture{};
  scan_dr(capture.data(), nullptr, 32);
  // The instruction register no longer holds INTEST.
  select_chain(NO_CHAIN);
  return little_endian_word(capture);
}

std::uint32_t debug_status() { return g_debug_status; }
void record_debug_status(std::uint32_t status) { g_debug_status = status; }
bool status_shows_stopped(std::uint32_t status) { return (status & DEBUG_STATUS_STOPPED) == DEBUG_STATUS_STOPPED; }
bool core_is_stopped() { return status_shows_stopped(g_debug_status); }
