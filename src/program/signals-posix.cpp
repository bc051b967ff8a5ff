#include <csignal>

#include "program/signals.h"

void ignore_broken_pipe() { std::signal(SIGPIPE, SIG_IGN); }
