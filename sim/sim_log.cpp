#include "sim_log.h"

#include <cstdarg>
#include <cstdio>

namespace qsim {
namespace {
bool verbose_on = false;
}

void set_verbose(bool on) { verbose_on = on; }
bool verbose() { return verbose_on; }

void log_event(const char* format, ...) {
  if (!verbose_on) return;
  std::va_list args;
  va_start(args, format);
  std::fputs("quillox-sim: ", stderr);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  va_end(args);
}

}  // namespace qsim
