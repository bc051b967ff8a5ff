// Systems without a parallel-port device file for ordinary users: every port is
// reached by direct I/O.

#include "port/device_port.h"

namespace quillox {

bool device_port_exists(const std::string&) { return false; }

std::unique_ptr<PortIo> make_device_port(const std::string&) { return nullptr; }

}  // namespace quillox
