#include "port/direct_port.h"

#include <array>
#include <cstdlib>
#include <string>

namespace quillox {

namespace {

constexpr std::array<std::uint16_t, 3> kStandardBases{0x378, 0x278, 0x3BC};

}  // namespace

bool base_allowed_for_root(std::uint16_t base, std::string_view ioports, const std::vector<std::uint16_t>& listed) {
  for (std::uint16_t standard : kStandardBases) {
    if (base == standard) return true;
  }
  for (std::uint16_t port : listed) {
    if (port != 0 && base == port) return true;
  }
  // Lines such as "  0378-037a : parport0": the range's first address is a
  // port's base. Unprivileged readers see every range as 0000-0000.
  while (!ioports.empty()) {
    const std::size_t end = ioports.find('\n');
    const std::string_view line = ioports.substr(0, end);
    ioports = end == std::string_view::npos ? std::string_view() : ioports.substr(end + 1);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || line.find("parport", colon) == std::string_view::npos) continue;
    const std::string range(line.substr(0, colon));
    char* after = nullptr;
    const unsigned long first = std::strtoul(range.c_str(), &after, 16);
    if (after == range.c_str() || first == 0) continue;
    if (first == base) return true;
  }
  return false;
}

}  // namespace quillox
