#ifndef QUILLOX_PORT_DIRECT_PORT_H
#define QUILLOX_PORT_DIRECT_PORT_H

// Direct I/O on the PC parallel port's registers: the platform's port access
// (giveio on Windows, ioperm on x86 Linux) and the processor's in/out
// instructions. One implementation per platform, chosen by the build.

#include <memory>

#include "port/port_io.h"

namespace quillox {

std::unique_ptr<PortIo> make_direct_port();

}  // namespace quillox

#endif
