#include "base/stop_signals.h"

#include <csignal>

namespace quillox {

namespace {

// A signal handler can only reach static storage; these are the process's one
// record of a stop request, written by the handler and read by the scope.
struct StopRecord {
  volatile std::sig_atomic_t signal = 0;
  volatile std::sig_atomic_t scopes = 0;
};

StopRecord& stop_record() {
  static StopRecord record;
  return record;
}

extern "C" void note_stop_signal(int signal) {
  stop_record().signal = signal;
  // The next one of this kind ends the process.
  std::signal(signal, SIG_DFL);
}

}  // namespace

StopSignalScope::StopSignalScope() {
  StopRecord& record = stop_record();
  outermost_ = record.scopes == 0;
  record.scopes = record.scopes + 1;
  if (!outermost_) return;
  record.signal = 0;
  previous_interrupt_ = std::signal(SIGINT, note_stop_signal);
  if (previous_interrupt_ == SIG_IGN) std::signal(SIGINT, SIG_IGN);
  previous_terminate_ = std::signal(SIGTERM, note_stop_signal);
  if (previous_terminate_ == SIG_IGN) std::signal(SIGTERM, SIG_IGN);
}

StopSignalScope::~StopSignalScope() {
  StopRecord& record = stop_record();
  record.scopes = record.scopes - 1;
  if (!outermost_) return;
  if (previous_interrupt_ != SIG_ERR) std::signal(SIGINT, previous_interrupt_);
  if (previous_terminate_ != SIG_ERR) std::signal(SIGTERM, previous_terminate_);
}

bool StopSignalScope::requested() const { return stop_record().signal != 0; }

const char* StopSignalScope::signal_name() const {
  switch (stop_record().signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: return "";
  }
}

}  // namespace quillox
