#include "jtag/adapter.h"

#include <array>
#include <cctype>
#include <string>
#include <string_view>

#include "frontend/output.h"
#include "jtag/direct_port.h"
#include "jtag/remote_bitbang_port.h"

namespace {

constexpr std::uint8_t kReleased = 0x01;
constexpr std::uint8_t kTms = 0x02;
constexpr std::uint8_t kTck = 0x04;
constexpr std::uint8_t kTdi = 0x08;
constexpr std::uint8_t kTdoInverted = 0x80;

struct PortName {
  const char* first;
  const char* second;
  std::uint16_t base;
};

constexpr std::array<PortName, 3> kPortNames{{
    {"lpt1", "/dev/parport0", 0x378},
    {"lpt2", "/dev/parport1", 0x278},
    {"lpt3", "/dev/parport2", 0x3BC},
}};

// The adapter's process-wide state: the port address, the shadow of the data
// register apart from TCK, and the backend that reaches the port.
struct AdapterState {
  std::uint16_t base = 0x378;
  std::uint32_t latch = kReleased;
  std::unique_ptr<PortIo> port;
};

AdapterState g_adapter;

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

const PortName* find_port_name(std::string_view name) {
  for (const PortName& row : kPortNames) {
    if (equal_ignoring_case(name, row.first) || equal_ignoring_case(name, row.second)) return &row;
  }
  return nullptr;
}

int open_on(std::unique_ptr<PortIo> port, std::string_view name, std::uint16_t base, bool show_base) {
  if (verbose_level() != 0) {
    if (show_base) {
      message("Wiggler at %.*s - Port 0x%X\n", static_cast<int>(name.size()), name.data(), base);
    } else {
      message("Wiggler at %.*s\n", static_cast<int>(name.size()), name.data());
    }
  }
  std::string why;
  if (port->open(base, why) != 0) {
    if (!why.empty()) message("%s\n", why.c_str());
    return -1;
  }
  g_adapter.port = std::move(port);
  for (int i = 0; i < 5; ++i) tap_clock(1);
  tap_clock(0);
  return 0;
}

int open_named(std::unique_ptr<PortIo> port, const char* requested) {
  std::string_view name = (requested == nullptr || *requested == '\0') ? "LPT1" : requested;
  if (port == nullptr && is_remote_bitbang_name(name)) {
    return open_on(make_remote_bitbang_port(name), name, g_adapter.base, false);
  }
  const PortName* row = find_port_name(name);
  if (row == nullptr) {
    message("Unknown device %.*s for direct access\n", static_cast<int>(name.size()), name.data());
    return -1;
  }
  g_adapter.base = row->base;
  if (port == nullptr) port = make_direct_port();
  return open_on(std::move(port), name, row->base, true);
}

void write_data(std::uint8_t value) { g_adapter.port->write_byte(g_adapter.base, value); }

}  // namespace

int adapter_open(const char* name) { return open_named(nullptr, name); }

int adapter_open_on(std::unique_ptr<PortIo> port, const char* name) { return open_named(std::move(port), name); }

void adapter_set_tdi(int level) {
  if (level != 0) {
    g_adapter.latch |= kTdi;
    trace_char('1');
  } else {
    g_adapter.latch &= ~static_cast<std::uint32_t>(kTdi);
    trace_char('0');
  }
}

int adapter_get_tdo() {
  std::uint8_t status = g_adapter.port->read_byte(static_cast<std::uint16_t>(g_adapter.base + 1));
  return (status & kTdoInverted) != 0 ? 0 : 1;
}

void adapter_queue_tdo() { g_adapter.port->queue_read(static_cast<std::uint16_t>(g_adapter.base + 1)); }

void adapter_collect_tdo(std::vector<std::uint8_t>& samples) {
  g_adapter.port->collect_reads(samples);
  for (std::uint8_t& sample : samples) sample = (sample & kTdoInverted) != 0 ? 0 : 1;
}

void tap_clock(int tms) {
  if (tms != 0) {
    g_adapter.latch |= kTms;
  } else {
    g_adapter.latch &= ~static_cast<std::uint32_t>(kTms);
  }
  std::uint8_t low = static_cast<std::uint8_t>(g_adapter.latch);
  write_data(low);
  write_data(static_cast<std::uint8_t>(low | kTck));
}

void adapter_set_reset(int asserted) { write_data(asserted != 0 ? 0x00 : kReleased); }

void adapter_flush() {
  if (g_adapter.port != nullptr) g_adapter.port->flush();
}

void adapter_close() {
  if (g_adapter.port == nullptr) return;
  adapter_set_reset(0);
  g_adapter.port->flush();
  g_adapter.port->close();
}

std::uint16_t lpt_base() { return g_adapter.base; }
std::uint32_t port_latch() { return g_adapter.latch; }

void adapter_reset_for_test() { g_adapter = AdapterState{}; }
