#include "port/cable.h"

#include <cstdio>
#include <string>
#include <utility>

#include "port/device_port.h"
#include "port/direct_port.h"
#include "port/paced_pins.h"
#include "port/parallel_port.h"
#include "port/pin_recorder.h"
#include "port/remote_bitbang_port.h"

namespace quillox {

namespace {

std::string port_address(std::uint16_t base) {
  char text[16];
  std::snprintf(text, sizeof text, "Port 0x%X", static_cast<unsigned>(base));
  return text;
}

// Writes the port line with -v ("Wiggler at NAME", then " - " and `where` if
// any) and attaches the backend.
Status open_on(Cable& cable, Output& out, std::unique_ptr<JtagPins> pins, const AdapterSpec& adapter,
               const std::string& where) {
  if (out.verbose()) {
    out.message("Wiggler at %s%s%s\n", adapter.name.c_str(), where.empty() ? "" : " - ", where.c_str());
  }
  return cable.attach(std::move(pins));
}

Status open_parallel(Cable& cable, Output& out, std::unique_ptr<PortIo> registers, const AdapterSpec& adapter,
                     std::uint16_t base, const std::string& where) {
  cable.set_base(base);
  return open_on(cable, out, make_paced_pins(make_parallel_port_pins(std::move(registers), base), cable.max_tck_khz()),
                 adapter, where);
}

}  // namespace

Status Cable::attach(std::unique_ptr<JtagPins> pins) {
  if (wave_ != nullptr) pins = make_pin_recorder(std::move(pins), *wave_);
  if (Status opened = pins->open(); !opened) return opened;
  pins_ = std::move(pins);
  return {};
}

void Cable::shift(const std::uint8_t* data, int nbits, bool sample) {
  if (nbits <= 0) return;
  pins_->shift(data, static_cast<std::size_t>(nbits), levels_, sample);
  // The last bit leaves TMS high and TDI at its level, as clock() would.
  levels_ |= kPinTms;
  const std::size_t last = static_cast<std::size_t>(nbits) - 1;
  if (data != nullptr && ((data[last / 8] >> (last % 8)) & 1) != 0) {
    levels_ |= kPinTdi;
  } else {
    levels_ &= static_cast<PinLevels>(~kPinTdi);
  }
}

void Cable::close() {
  if (pins_ == nullptr) return;
  set_reset(false);
  pins_->flush();
  pins_->close();
}

Status open_cable(Cable& cable, Output& out, const AdapterSpec& adapter) {
  switch (adapter.kind) {
    case AdapterKind::kTcp:
    case AdapterKind::kUnix: return open_on(cable, out, make_remote_bitbang_pins(adapter, out), adapter, {});
    case AdapterKind::kNumericBase:
      return open_parallel(cable, out, make_direct_port(), adapter, adapter.base, port_address(adapter.base));
    case AdapterKind::kDevice:
      // A device file of no row: where the platform has no such devices, no
      // backend reaches it.
      if (std::unique_ptr<PortIo> device = make_device_port(adapter.device); device != nullptr) {
        return open_parallel(cable, out, std::move(device), adapter, cable.base(), adapter.device);
      }
      return adapter_error("Unknown device " + adapter.name + " for direct access");
    case AdapterKind::kNamedPort:
      // The system's device file where there is one: no I/O privilege needed.
      // Elsewhere the named port is reached by direct I/O at its base.
      if (device_port_exists(adapter.device)) {
        if (std::unique_ptr<PortIo> device = make_device_port(adapter.device); device != nullptr) {
          return open_parallel(cable, out, std::move(device), adapter, adapter.base, adapter.device);
        }
      }
      return open_parallel(cable, out, make_direct_port(), adapter, adapter.base, port_address(adapter.base));
  }
  return adapter_error("Unknown device " + adapter.name + " for direct access");
}

Status open_cable_on(Cable& cable, Output& out, std::unique_ptr<PortIo> registers, const AdapterSpec& adapter) {
  const bool has_base = adapter.kind == AdapterKind::kNamedPort || adapter.kind == AdapterKind::kNumericBase;
  const std::uint16_t base = has_base ? adapter.base : cable.base();
  return open_parallel(cable, out, std::move(registers), adapter, base, port_address(base));
}

}  // namespace quillox
