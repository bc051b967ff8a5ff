#ifndef QUILLOX_PORT_DEVICE_PORT_H
#define QUILLOX_PORT_DEVICE_PORT_H

// A parallel port reached through a device file the system offers to ordinary
// users (on Linux, /dev/parportN of the ppdev driver, open to the lp group), so
// no I/O privilege is needed. One implementation per platform, chosen by the
// build; where there is none, no device port exists.

#include <memory>
#include <string>

#include "port/port_io.h"

namespace quillox {

// Whether `path` names a device file of such a port on this system.
bool device_port_exists(const std::string& path);

// The backend for the port behind `path`; null where the platform has none.
// Opening it (PortIo::open) says why it failed, with what to do about it.
std::unique_ptr<PortIo> make_device_port(const std::string& path);

}  // namespace quillox

#endif
