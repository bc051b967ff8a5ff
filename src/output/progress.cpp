#include "output/progress.h"

#include <cstdio>
#include <string>

namespace quillox {

namespace {

// Often enough to look alive, seldom enough to cost nothing next to the work.
constexpr std::chrono::milliseconds kRedrawInterval{250};

}  // namespace

std::string progress_text(const char* what, std::uint64_t done, std::uint64_t total, double seconds) {
  char text[160];
  const auto done_bytes = static_cast<unsigned long long>(done);
  const auto total_bytes = static_cast<unsigned long long>(total);
  if (seconds < 0.05 || done == 0) {
    std::snprintf(text, sizeof text, "%s: %llu/%llu bytes, -- KiB/s, -- left", what, done_bytes, total_bytes);
    return text;
  }
  const double rate = static_cast<double>(done) / seconds;
  const auto left = static_cast<unsigned long long>(static_cast<double>(total > done ? total - done : 0) / rate + 0.5);
  char left_text[32];
  if (left >= 3600) {
    std::snprintf(left_text, sizeof left_text, "%llu:%02llu:%02llu", left / 3600, left / 60 % 60, left % 60);
  } else {
    std::snprintf(left_text, sizeof left_text, "%llu:%02llu", left / 60, left % 60);
  }
  std::snprintf(text, sizeof text, "%s: %llu/%llu bytes, %.1f KiB/s, %s left", what, done_bytes, total_bytes,
                rate / 1024.0, left_text);
  return text;
}

Progress::Progress(Output& out, const char* what, std::uint64_t total, std::uint64_t min_total)
    : out_(out),
      what_(what),
      total_(total),
      active_(total >= min_total && total != 0 && out.stderr_is_terminal()),
      start_(active_ ? Clock::now() : Clock::time_point{}),
      next_draw_(start_) {}

Progress::~Progress() {
  if (active_) out_.clear_progress();
}

void Progress::tick(std::uint64_t done) {
  const Clock::time_point now = Clock::now();
  if (now < next_draw_) return;
  next_draw_ = now + kRedrawInterval;
  out_.show_progress(progress_text(what_, done, total_, std::chrono::duration<double>(now - start_).count()));
}

}  // namespace quillox
