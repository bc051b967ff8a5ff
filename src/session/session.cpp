#include "session/session.h"

#include "port/sleep.h"

namespace quillox {

int Session::open(const char* name) {
  if (open_cable(cable, out, name) != 0) return -1;
  tap.reset();
  return 0;
}

int Session::open_on(std::unique_ptr<PortIo> port, const char* name) {
  if (open_cable_on(cable, out, std::move(port), name) != 0) return -1;
  tap.reset();
  return 0;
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
