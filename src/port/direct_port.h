#ifndef QUILLOX_PORT_DIRECT_PORT_H
#define QUILLOX_PORT_DIRECT_PORT_H

// Direct I/O on the PC parallel port's registers: the platform's port access
// (giveio on Windows, ioperm on x86 Linux) and the processor's in/out
// instructions. One implementation per platform, chosen by the build.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "port/port_io.h"

namespace quillox {

std::unique_ptr<PortIo> make_direct_port();

// The bases a set-user-ID program may take root's port access for: the three
// standard LPT bases and the parallel ports the system lists. `ioports` is the
// text of /proc/ioports (its "parport" entries count); `listed` holds the
// bases the system's parport driver reports. Anything else (a chipset's reset
// register, a disk controller) is refused before root is taken back.
bool base_allowed_for_root(std::uint16_t base, std::string_view ioports, const std::vector<std::uint16_t>& listed);

}  // namespace quillox

#endif
