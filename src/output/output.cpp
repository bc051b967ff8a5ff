#include "output/output.h"

#include <cstdarg>
#include <cstdio>
#include <string>

void BlockSink::flush() {
  if (stream_ == nullptr || used_ == 0) {
    used_ = 0;
    return;
  }
  std::fwrite(buffer_.data(), 1, used_, stream_);
  std::fflush(stream_);
  used_ = 0;
}

void BlockSink::write(std::string_view text) {
  if (stream_ == nullptr) return;
  if (text.size() > buffer_.size() - used_) {
    flush();
    if (text.size() > buffer_.size()) {
      std::fwrite(text.data(), 1, text.size(), stream_);
      return;
    }
  }
  text.copy(buffer_.data() + used_, text.size());
  used_ += text.size();
}

int Output::open_log(const char* path) {
  close_log();
  log_sink_.set_stream(std::fopen(path, "w"));
  return log_sink_.stream() != nullptr ? 0 : -1;
}

void Output::close_log() {
  std::FILE* log = log_sink_.stream();
  if (log == nullptr) return;
  log_sink_.set_stream(nullptr);
  std::fclose(log);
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

void Output::message(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stderr_, format, arguments);
  va_end(arguments);
}
