#ifndef QUILLOX_BASE_STOP_SIGNALS_H
#define QUILLOX_BASE_STOP_SIGNALS_H

// Work that must not be cut in the middle of an exchange with the target (a
// flash agent waiting for the rest of its words, a file half written) holds a
// StopSignalScope. While one exists, SIGINT (Ctrl-C) and SIGTERM do not end the
// process: the first is noted, and the work asks requested() between its
// exchanges, ends the current one cleanly and says what was done. A second
// signal ends the process as usual, for a run that must go at once. Outside a
// scope both signals keep their ordinary effect.

namespace quillox {

class StopSignalScope {
 public:
  StopSignalScope();
  ~StopSignalScope();
  StopSignalScope(const StopSignalScope&) = delete;
  StopSignalScope& operator=(const StopSignalScope&) = delete;

  // Whether SIGINT or SIGTERM arrived since the scope began.
  bool requested() const;
  // "SIGINT" or "SIGTERM" once one arrived, else "".
  const char* signal_name() const;

 private:
  // A nested scope (a command run inside another) leaves the handlers to the
  // outermost one.
  bool outermost_ = false;
  // What the two signals did before, put back at the end. A signal that was
  // ignored (a background job's SIGINT) stays ignored.
  using Handler = void (*)(int);
  Handler previous_interrupt_ = nullptr;
  Handler previous_terminate_ = nullptr;
};

}  // namespace quillox

#endif
