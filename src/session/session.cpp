#include "session/session.h"

#include "port/sleep.h"

namespace quillox {

Status Session::open(const AdapterSpec& adapter) {
  if (Status opened = open_cable(cable, out, adapter); !opened) return opened;
  tap.reset();
  return {};
}

Status Session::open(std::string_view adapter) {
  Expected<AdapterSpec> parsed = parse_adapter(adapter);
  if (!parsed) return parsed.take_error();
  return open(*parsed);
}

Status Session::open_on(std::unique_ptr<PortIo> port, std::string_view adapter) {
  Expected<AdapterSpec> parsed = parse_adapter(adapter);
  if (!parsed) return parsed.take_error();
  if (Status opened = open_cable_on(cable, out, std::move(port), *parsed); !opened) return opened;
  tap.reset();
  return {};
}

void Session::sleep_ms(unsigned milliseconds) {
  cable.flush();
  out.flush();
  platform_sleep_ms(milliseconds);
}

void Session::close() {
  cable.close();
  out.flush();
}

}  // namespace quillox
