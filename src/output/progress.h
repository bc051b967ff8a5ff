#ifndef QUILLOX_OUTPUT_PROGRESS_H
#define QUILLOX_OUTPUT_PROGRESS_H

// A progress line for long transfers (flash programming and read-back, large
// LOAD and SAVE, FLASH of a file): bytes done and total, rate and time left on
// one line of the standard error stream, redrawn in place a few times a second
// and removed when the work ends. It is shown only when that stream is a
// terminal: a script, a pipe or a log file sees exactly what it sees without it.

#include <chrono>
#include <cstdint>

#include "output/output.h"

namespace quillox {

// LOAD and SAVE show progress from this many bytes on.
constexpr std::uint64_t kProgressMinBytes = 8 * 1024;

class Progress {
 public:
  // Work of `total` bytes, named by `what` ("Reading flash"). Nothing is shown
  // unless the standard error stream is a terminal and `total` is at least
  // `min_total`.
  Progress(Output& out, const char* what, std::uint64_t total, std::uint64_t min_total = 0);
  // Removes the line.
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // `done` bytes of the total are done. Costs one branch when nothing is shown.
  void update(std::uint64_t done) {
    if (active_) tick(done);
  }

  bool active() const { return active_; }

 private:
  using Clock = std::chrono::steady_clock;
  void tick(std::uint64_t done);

  Output& out_;
  const char* what_;
  std::uint64_t total_;
  bool active_;
  Clock::time_point start_;
  Clock::time_point next_draw_;
};

// The progress line's text, e.g. "Reading flash: 65536/261888 bytes, 48.0
// KiB/s, 0:04 left"; rate and time left read "--" before any time has passed.
std::string progress_text(const char* what, std::uint64_t done, std::uint64_t total, double seconds);

}  // namespace quillox

#endif
