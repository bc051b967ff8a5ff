#include "program/signals.h"

namespace quillox {

// Windows has no SIGPIPE: a write to a closed pipe already fails with an error.
void ignore_broken_pipe() {}

}  // namespace quillox
