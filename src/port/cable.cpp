#include "port/cable.h"

#include <array>
#include <string>
#include <string_view>

#include "base/text.h"
#include "port/direct_port.h"
#include "port/remote_bitbang_port.h"

namespace {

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

const PortName* find_port_name(std::string_view name) {
  for (const PortName& row : kPortNames) {
    if (equal_ignoring_case(name, row.first) || equal_ignoring_case(name, row.second)) return &row;
  }
  return nullptr;
}

int open_on(Cable& cable, Output& out, std::unique_ptr<PortIo> port, std::string_view name, std::uint16_t base,
            bool show_base) {
  if (out.verbose()) {
    if (show_base) {
      out.message("Wiggler at %.*s - Port 0x%X\n", static_cast<int>(name.size()), name.data(), base);
    } else {
      out.message("Wiggler at %.*s\n", static_cast<int>(name.size()), name.data());
    }
  }
  std::string why;
  if (cable.attach(std::move(port), base, why) != 0) {
    if (!why.empty()) out.message("%s\n", why.c_str());
    return -1;
  }
  return 0;
}

int open_named(Cable& cable, Output& out, std::unique_ptr<PortIo> port, const char* requested) {
  std::string_view name = (requested == nullptr || *requested == '\0') ? "LPT1" : requested;
  if (port == nullptr && is_remote_bitbang_name(name)) {
    return open_on(cable, out, make_remote_bitbang_port(name, out), name, cable.base(), false);
  }
  const PortName* row = find_port_name(name);
  if (row == nullptr) {
    out.message("Unknown device %.*s for direct access\n", static_cast<int>(name.size()), name.data());
    return -1;
  }
  if (port == nullptr) port = make_direct_port();
  return open_on(cable, out, std::move(port), name, row->base, true);
}

}  // namespace

int Cable::attach(std::unique_ptr<PortIo> port, std::uint16_t base, std::string& why) {
  base_ = base;
  if (port->open(base, why) != 0) return -1;
  port_ = std::move(port);
  return 0;
}

void Cable::collect_tdo(std::vector<std::uint8_t>& samples) {
  port_->collect_reads(samples);
  for (std::uint8_t& sample : samples) sample = (sample & kTdoInverted) != 0 ? 0 : 1;
}

void Cable::close() {
  if (port_ == nullptr) return;
  set_reset(false);
  port_->flush();
  port_->close();
}

int open_cable(Cable& cable, Output& out, const char* name) { return open_named(cable, out, nullptr, name); }

int open_cable_on(Cable& cable, Output& out, std::unique_ptr<PortIo> port, const char* name) {
  return open_named(cable, out, std::move(port), name);
}
