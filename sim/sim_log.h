// The readable event log on the standard error stream (-v).
#pragma once

namespace qsim {

void set_verbose(bool on);
bool verbose();
void log_event(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace qsim
