// Windows has no set-user-ID programs: the giveio driver itself decides who may
// open the port, so there are no rights to set aside or give up.

#include "base/privileges.h"

namespace quillox {

int set_root_aside() { return 0; }

int give_up_root() { return 0; }

bool root_kept_aside() { return false; }

RootForPort::RootForPort() = default;

RootForPort::~RootForPort() = default;

}  // namespace quillox
