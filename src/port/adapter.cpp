#include "port/adapter.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "base/text.h"

namespace quillox {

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

// The highest base whose status register (base + 1) is still an I/O address.
constexpr std::uint32_t kHighestBase = 0xFFFE;
// The longest path a Unix-domain socket address holds (sun_path less its NUL).
constexpr std::size_t kMaxSocketPath = 107;

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

Error malformed(std::string_view given, const std::string& why) {
  return usage_error("Bad adapter " + std::string(given) + ": " + why);
}

Expected<AdapterSpec> parse_tcp(std::string_view given) {
  const std::string_view rest = given.substr(4);
  const std::size_t colon = rest.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == rest.size()) {
    return malformed(given, "give the remote_bitbang server as tcp:HOST:PORT");
  }
  std::string_view host = rest.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) return malformed(given, "the host is missing (tcp:HOST:PORT)");
  const std::string_view port = rest.substr(colon + 1);
  std::uint32_t number = 0;
  if (all_digits(port)) {
    // Held at 65536 once past it, so any length of digits reads safely.
    for (char c : port) number = std::min<std::uint32_t>(number * 10 + static_cast<std::uint32_t>(c - '0'), 65536);
  }
  if (number < 1 || number > 65535) return malformed(given, "the port must be a number from 1 to 65535");
  AdapterSpec spec;
  spec.kind = AdapterKind::kTcp;
  spec.name = given;
  spec.host = host;
  spec.port = port;
  return spec;
}

Expected<AdapterSpec> parse_unix(std::string_view given) {
  const std::string_view path = given.substr(5);
  if (path.empty()) return malformed(given, "give the socket's path as unix:PATH");
  if (path.size() > kMaxSocketPath) {
    return malformed(given, "a socket's path has at most " + std::to_string(kMaxSocketPath) + " characters");
  }
  AdapterSpec spec;
  spec.kind = AdapterKind::kUnix;
  spec.name = given;
  spec.path = path;
  return spec;
}

// "0x" and hexadecimal digits: a base from 0x1 to kHighestBase, so that the
// status register (base + 1) is still inside the 64 KiB I/O space.
Expected<AdapterSpec> parse_base(std::string_view given) {
  std::uint32_t value = 0;
  bool valid = given.size() > 2;
  for (char c : given.substr(2)) {
    const char lower = static_cast<char>(c | 0x20);
    std::uint32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint32_t>(c - '0');
    } else if (lower >= 'a' && lower <= 'f') {
      digit = static_cast<std::uint32_t>(lower - 'a' + 10);
    } else {
      valid = false;
      break;
    }
    value = value * 16 + digit;
    if (value > kHighestBase) {
      valid = false;
      break;
    }
  }
  if (!valid || value == 0) {
    char range[48];
    std::snprintf(range, sizeof range, "give one from 0x1 to 0x%X", static_cast<unsigned>(kHighestBase));
    return usage_error(std::string(given) + " cannot be a port base: " + range);
  }
  AdapterSpec spec;
  spec.kind = AdapterKind::kNumericBase;
  spec.name = given;
  spec.base = static_cast<std::uint16_t>(value);
  return spec;
}

}  // namespace

Expected<AdapterSpec> parse_adapter(std::string_view given) {
  if (given.starts_with("tcp:")) return parse_tcp(given);
  if (given.starts_with("unix:")) return parse_unix(given);
  if (given.size() >= 2 && given[0] == '0' && (given[1] == 'x' || given[1] == 'X')) return parse_base(given);
  const std::string_view name = given.empty() ? std::string_view("LPT1") : given;
  for (const PortName& row : kPortNames) {
    if (equal_ignoring_case(name, row.first) || equal_ignoring_case(name, row.second)) {
      AdapterSpec spec;
      spec.name = name;
      spec.base = row.base;
      spec.device = row.second;
      return spec;
    }
  }
  constexpr std::string_view kDevicePrefix = "/dev/parport";
  if (name.starts_with(kDevicePrefix) && all_digits(name.substr(kDevicePrefix.size()))) {
    AdapterSpec spec;
    spec.kind = AdapterKind::kDevice;
    spec.name = name;
    spec.device = name;
    return spec;
  }
  return adapter_error("Unknown device " + std::string(name) + " for direct access");
}

}  // namespace quillox
