#include <csignal>

#include "program/signals.h"

namespace quillox {

void ignore_broken_pipe() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace quillox
