#include "output/output.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/format.h"
#include "output/terminal.h"

namespace quillox {

void BlockSink::send(const char* data, std::size_t size) {
  if (capture_ != nullptr) {
    capture_->append(data, size);
    return;
  }
  if (guard_) guard_(true);
  const bool sent = std::fwrite(data, 1, size, stream_) == size && std::fflush(stream_) == 0;
  const int error = errno;
  if (guard_) guard_(false);
  if (sent) return;
  if (loss_report_ != nullptr) {
    std::fprintf(loss_report_, "Cannot write to the %s (%s); the work goes on without it\n", name_,
                 std::strerror(error));
  }
  stream_ = nullptr;
  lost_ = true;
}

void BlockSink::flush() {
  if (!open() || used_ == 0) {
    used_ = 0;
    return;
  }
  if (hold_partial_lines_) {
    const std::string_view held(buffer_.data(), used_);
    const std::size_t end = held.rfind('\n');
    if (end != std::string_view::npos && end + 1 < used_) {
      send(buffer_.data(), end + 1);
      held.substr(end + 1).copy(buffer_.data(), used_ - end - 1);
      used_ -= end + 1;
      return;
    }
  }
  send(buffer_.data(), used_);
  used_ = 0;
}

void BlockSink::write(std::string_view text) {
  if (!open()) return;
  if (text.size() > buffer_.size() - used_) {
    flush();
    if (open() && used_ != 0 && text.size() > buffer_.size() - used_) {
      // Still no room beside a held partial line: it goes out first.
      send(buffer_.data(), used_);
      used_ = 0;
    }
    if (!open()) {
      used_ = 0;
      return;
    }
    if (text.size() > buffer_.size()) {
      send(text.data(), text.size());
      return;
    }
  }
  text.copy(buffer_.data() + used_, text.size());
  used_ += text.size();
}

Output::Output(std::FILE* standard_output, std::FILE* standard_error)
    : stdout_sink_(standard_output, standard_error, "standard output"),
      stderr_(standard_error),
      stdout_is_terminal_(is_terminal(standard_output)) {
  // Trace going to the terminal that shows the progress line: the line is
  // taken away for each block, which then ends at a line end, and put back
  // after it.
  stdout_sink_.set_write_guard([this](bool before) {
    if (progress_line_.empty() || !stdout_is_terminal_) return;
    if (before) {
      std::fprintf(stderr_, "\r%*s\r", static_cast<int>(progress_line_.size()), "");
    } else {
      std::fprintf(stderr_, "%s", progress_line_.c_str());
    }
    std::fflush(stderr_);
  });
}

void Output::set_stdout(std::FILE* stream) {
  stdout_sink_.set_stream(stream);
  stdout_is_terminal_ = is_terminal(stream);
}

bool Output::stderr_is_terminal() const { return capture_ == nullptr && is_terminal(stderr_); }

std::string* Output::begin_capture(std::string& text) {
  // What was written before goes out now, ahead of what the capture collects;
  // the standard-output channel's blocks then go to `text`, so the per-bit
  // trace path is the same with or without a capture.
  clear_progress();
  std::string* previous = capture_;
  capture_ = &text;
  stdout_sink_.capture_into(&text);
  return previous;
}

void Output::end_capture(std::string* previous) {
  stdout_sink_.capture_into(previous);
  capture_ = previous;
}

void Output::show_progress(const std::string& line) {
  if (capture_ != nullptr) return;  // a progress line is for a terminal only
  // Padding covers what is left of a longer line shown before.
  const int cover = progress_line_.size() > line.size() ? static_cast<int>(progress_line_.size() - line.size()) : 0;
  std::fprintf(stderr_, "\r%s%*s", line.c_str(), cover, "");
  if (cover > 0) std::fprintf(stderr_, "\r%s", line.c_str());
  std::fflush(stderr_);
  progress_line_ = line;
  stdout_sink_.hold_partial_lines(stdout_is_terminal_);
}

void Output::clear_progress() {
  if (progress_line_.empty()) return;
  std::fprintf(stderr_, "\r%*s\r", static_cast<int>(progress_line_.size()), "");
  std::fflush(stderr_);
  progress_line_.clear();
  stdout_sink_.hold_partial_lines(false);
}

int Output::open_log(const char* path) {
  close_log();
  log_name_ = std::string("trace log ") + path;
  log_sink_.set_loss_report(stderr_, log_name_.c_str());
  log_sink_.set_stream(std::fopen(path, "w"));
  return log_sink_.stream() != nullptr ? 0 : -1;
}

void Output::close_log() {
  std::FILE* log = log_sink_.stream();
  if (log == nullptr) return;
  log_sink_.flush();
  const bool lost_before = log_sink_.lost();
  log_lost_ = log_lost_ || lost_before;
  log_sink_.set_stream(nullptr);
  if (std::fclose(log) != 0 && !lost_before) {
    // The last bytes may only fail here, when stdio hands them on.
    std::fprintf(stderr_, "Cannot write to the %s (%s); the work goes on without it\n", log_name_.c_str(),
                 std::strerror(errno));
    log_lost_ = true;
  }
}

namespace {

// True when the format's one conversion carries the 'l' length modifier, so the
// value is passed as the type that conversion expects.
bool conversion_is_long(const char* format) {
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    while (*p != '\0' && std::string_view("-+ #0123456789.").find(*p) != std::string_view::npos) ++p;
    return *p == 'l';
  }
  return false;
}

int format_value(char* text, std::size_t size, const char* format, std::uint32_t value) {
  if (conversion_is_long(format)) return std::snprintf(text, size, format, static_cast<unsigned long>(value));
  return std::snprintf(text, size, format, static_cast<unsigned>(value));
}

}  // namespace

void Output::trace_printf(const char* format, std::uint32_t value) {
  if (!trace_enabled_) return;
  char text[128];
  int length = format_value(text, sizeof text, format, value);
  if (length < 0) return;
  if (static_cast<std::size_t>(length) < sizeof text) {
    trace_text(std::string_view(text, static_cast<std::size_t>(length)));
    return;
  }
  std::string long_text(static_cast<std::size_t>(length) + 1, '\0');
  format_value(long_text.data(), long_text.size(), format, value);
  long_text.pop_back();
  trace_text(long_text);
}

void Output::stderr_write(std::string_view text) {
  if (capture_ != nullptr) {
    stdout_sink_.flush();  // in order with the data and trace held so far
    capture_->append(text);
    return;
  }
  clear_progress();
  std::fwrite(text.data(), 1, text.size(), stderr_);
  std::fflush(stderr_);
}

void Output::message(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  if (capture_ != nullptr) {
    stdout_sink_.flush();  // in order with the data and trace held so far
    capture_->append(format_text_v(format, arguments));
  } else {
    clear_progress();
    std::vfprintf(stderr_, format, arguments);
  }
  va_end(arguments);
}

}  // namespace quillox
