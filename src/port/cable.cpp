#include "port/cable.h"

#include <array>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/text.h"
#include "port/device_port.h"
#include "port/direct_port.h"
#include "port/pin_recorder.h"
#include "port/remote_bitbang_port.h"

namespace quillox {

namespace {

struct PortName {
  const char* first;
  const char* second;
  std::uint16_t base;
};

// The highest base whose status register (base + 1) is still an I/O address.
constexpr std::uint32_t kHighestBase = 0xFFFE;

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

// The device file of a port: the second name of its row in lower case, or any
// other "/dev/parportN". Empty for names that are no such device.
std::string device_path(std::string_view name, const PortName* row) {
  if (row != nullptr) return row->second;
  constexpr std::string_view kPrefix = "/dev/parport";
  if (name.size() <= kPrefix.size() || name.substr(0, kPrefix.size()) != kPrefix) return {};
  for (char c : name.substr(kPrefix.size())) {
    if (c < '0' || c > '9') return {};
  }
  return std::string(name);
}

// A port base given as a number: "0x" and hexadecimal digits.
bool is_numeric_base(std::string_view name) {
  return name.size() > 2 && name[0] == '0' && (name[1] == 'x' || name[1] == 'X');
}

// The value of a numeric base; false when it cannot be a port's base: zero, not
// hexadecimal, or so high that the status register (base + 1) would fall
// outside the 64 KiB I/O space.
bool parse_base(std::string_view name, std::uint16_t& base) {
  std::uint32_t value = 0;
  for (char c : name.substr(2)) {
    const char lower = static_cast<char>(c | 0x20);
    std::uint32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint32_t>(c - '0');
    } else if (lower >= 'a' && lower <= 'f') {
      digit = static_cast<std::uint32_t>(lower - 'a' + 10);
    } else {
      return false;
    }
    value = value * 16 + digit;
    if (value > kHighestBase) return false;
  }
  if (value == 0) return false;
  base = static_cast<std::uint16_t>(value);
  return true;
}

// Writes the port line with -v ("Wiggler at NAME", then " - " and `where` if
// any) and attaches the backend.
int open_on(Cable& cable, Output& out, std::unique_ptr<PortIo> port, std::string_view name, std::uint16_t base,
            const std::string& where) {
  if (out.verbose()) {
    out.message("Wiggler at %.*s%s%s\n", static_cast<int>(name.size()), name.data(), where.empty() ? "" : " - ",
                where.c_str());
  }
  std::string why;
  if (cable.attach(std::move(port), base, why) != 0) {
    if (!why.empty()) out.message("%s\n", why.c_str());
    return -1;
  }
  return 0;
}

std::string port_address(std::uint16_t base) {
  char text[16];
  std::snprintf(text, sizeof text, "Port 0x%X", static_cast<unsigned>(base));
  return text;
}

int open_named(Cable& cable, Output& out, std::unique_ptr<PortIo> port, const char* requested) {
  std::string_view name = (requested == nullptr || *requested == '\0') ? "LPT1" : requested;
  if (port == nullptr && is_remote_bitbang_name(name)) {
    return open_on(cable, out, make_remote_bitbang_port(name, out), name, cable.base(), {});
  }
  if (is_numeric_base(name)) {
    std::uint16_t base = 0;
    if (!parse_base(name, base)) {
      out.message("%.*s cannot be a port base: give one from 0x1 to 0x%X\n", static_cast<int>(name.size()), name.data(),
                  kHighestBase);
      return -1;
    }
    if (port == nullptr) port = make_direct_port();
    return open_on(cable, out, std::move(port), name, base, port_address(base));
  }
  const PortName* row = find_port_name(name);
  const std::string device = device_path(name, row);
  if (port == nullptr && !device.empty()) {
    // The system's device file where there is one: no I/O privilege needed.
    // Elsewhere a named row falls back to direct I/O at its base.
    if (row == nullptr || device_port_exists(device)) port = make_device_port(device);
    if (port != nullptr) return open_on(cable, out, std::move(port), name, row ? row->base : cable.base(), device);
  }
  if (row == nullptr) {
    out.message("Unknown device %.*s for direct access\n", static_cast<int>(name.size()), name.data());
    return -1;
  }
  if (port == nullptr) port = make_direct_port();
  return open_on(cable, out, std::move(port), name, row->base, port_address(row->base));
}

}  // namespace

int Cable::attach(std::unique_ptr<PortIo> port, std::uint16_t base, std::string& why) {
  base_ = base;
  if (wave_ != nullptr) port = make_pin_recorder(std::move(port), *wave_);
  if (port->open(base, why) != 0) return -1;
  port_ = std::move(port);
  gather_runs_ = port_->takes_runs();
  return 0;
}

void Cable::shift(const std::uint8_t* data, int nbits, bool sample) {
  if (nbits <= 0) return;
  const auto count = static_cast<std::size_t>(nbits);
  if (!gather_runs_) {
    for (std::size_t k = 0; k < count; ++k) {
      set_tdi(data != nullptr ? (data[k / 8] >> (k % 8)) & 1 : 0);
      clock(k + 1 == count ? 1 : 0);
      if (sample) queue_tdo();
    }
    return;
  }
  const std::size_t start = run_.size();
  run_.resize(start + count * (sample ? 3 : 2));
  std::uint8_t* next = run_.data() + start;
  const auto held = static_cast<std::uint8_t>(latch_ & ~(kTdi | kTms));
  std::uint8_t value = latch_;
  for (std::size_t k = 0; k < count; ++k) {
    value = held;
    if (data != nullptr && ((data[k / 8] >> (k % 8)) & 1) != 0) value |= kTdi;
    if (k + 1 == count) value |= kTms;
    *next++ = value;
    *next++ = static_cast<std::uint8_t>(value | kTck);
    if (sample) *next++ = PortIo::QUEUED_STATUS_READ;
  }
  latch_ = value;
  if (run_.size() >= kRunLimit) send_run();
}

void Cable::collect_tdo(std::vector<std::uint8_t>& samples) {
  send_run();
  port_->collect_reads(samples);
  for (std::uint8_t& sample : samples) sample = (sample & kTdoInverted) != 0 ? 0 : 1;
}

void Cable::close() {
  if (port_ == nullptr) return;
  set_reset(false);
  send_run();
  port_->flush();
  port_->close();
}

int open_cable(Cable& cable, Output& out, const char* name) { return open_named(cable, out, nullptr, name); }

int open_cable_on(Cable& cable, Output& out, std::unique_ptr<PortIo> port, const char* name) {
  return open_named(cable, out, std::move(port), name);
}

}  // namespace quillox
