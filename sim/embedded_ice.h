// The ARM7TDMI EmbeddedICE logic as scan chain 2 reaches it: debug control and status,
// the debug comms channel, and watchpoint units 0 and 1 comparing every bus access of the
// running core (address, data and the control signals nRW, MAS, nOPC, nTRANS, with unit 1's
// RANGE and CHAIN outputs feeding unit 0).
#pragma once
#include <array>
#include <cstdint>

namespace qsim {

namespace ice_reg {
constexpr unsigned kDebugControl = 0x00;
constexpr unsigned kDebugStatus = 0x01;
constexpr unsigned kCommsControl = 0x04;
constexpr unsigned kCommsData = 0x05;
constexpr unsigned kWatch0Base = 0x08;  // address value, address mask, data value, data mask,
constexpr unsigned kWatch1Base = 0x10;  // control value, control mask
}  // namespace ice_reg

namespace debug_control {
constexpr std::uint32_t kDbgack = 1u << 0;
constexpr std::uint32_t kDbgrq = 1u << 1;
constexpr std::uint32_t kIntdis = 1u << 2;
}  // namespace debug_control

namespace watch_control {
constexpr std::uint32_t kNrw = 1u << 0;     // 1 = write
constexpr std::uint32_t kMasShift = 1;      // 2 bits: 0 byte, 1 halfword, 2 word
constexpr std::uint32_t kNopc = 1u << 3;    // 0 = instruction fetch
constexpr std::uint32_t kNtrans = 1u << 4;  // 1 = privileged access
constexpr std::uint32_t kExtern = 1u << 5;  // the EXTERN input, tied low on this board
constexpr std::uint32_t kChain = 1u << 6;   // unit 1's CHAINOUT register (unit 0 only)
constexpr std::uint32_t kRange = 1u << 7;   // unit 1's RANGEOUT (unit 0 only)
constexpr std::uint32_t kEnable = 1u << 8;
}  // namespace watch_control

// The EmbeddedICE version number that the comms control register reports in bits 31:28.
constexpr std::uint32_t kEmbeddedIceVersion = 1;

struct WatchpointUnit {
  std::uint32_t address_value = 0, address_mask = 0;
  std::uint32_t data_value = 0, data_mask = 0;
  std::uint32_t control_value = 0, control_mask = 0;
};

struct CommsChannel {
  std::uint32_t to_core = 0;  // written by the debugger, read by the core
  bool to_core_full = false;  // R: the core has not read it yet
  std::uint32_t to_host = 0;  // written by the core, read by the debugger
  bool to_host_full = false;  // W: the debugger has not read it yet
  void clear() { *this = CommsChannel{}; }
};

// One bus access of the running core as the watchpoint units see it.
struct BusAccess {
  std::uint32_t address = 0;
  std::uint32_t data = 0;          // the data bus: stores replicated over the lanes
  unsigned size = 4;               // MAS: 1, 2 or 4 bytes
  bool instruction_fetch = false;  // nOPC low
  bool write = false;              // nRW high
  bool privileged = false;         // nTRANS high
};

// What the core shows in the debug status register.
struct CoreSignals {
  bool in_debug = false;
  bool thumb = false;
};

struct EmbeddedIce {
  std::uint32_t debug_control = 0;
  std::array<WatchpointUnit, 2> watchpoints{};
  CommsChannel comms;

  std::uint32_t debug_status(const CoreSignals& core) const;
  // A debugger read; reading the comms data register takes the core's word.
  std::uint32_t read(unsigned reg, const CoreSignals& core);
  void write(unsigned reg, std::uint32_t value);

  bool debug_request() const { return (debug_control & debug_control::kDbgrq) != 0; }
  bool any_enabled() const {
    return ((watchpoints[0].control_value | watchpoints[1].control_value) & watch_control::kEnable) != 0;
  }
  // Does an enabled unit match this access? Updates unit 1's CHAINOUT register.
  bool matches(const BusAccess& access);
  // The same without touching CHAINOUT, for checks that are not bus cycles.
  bool would_match(const BusAccess& access) const;

  bool chain_out = false;  // unit 1's CHAINOUT register
};

}  // namespace qsim
