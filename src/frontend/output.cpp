#include "frontend/output.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// A block buffer in front of a stdio stream. The stream itself is written in
// large blocks only, so its own buffering mode (line buffering on a terminal)
// never costs a system call per trace item.
struct BlockSink {
  std::FILE* stream = nullptr;
  std::vector<char> buffer = std::vector<char>(1 << 16);
  std::size_t used = 0;

  void flush() {
    if (stream == nullptr || used == 0) {
      used = 0;
      return;
    }
    std::fwrite(buffer.data(), 1, used, stream);
    std::fflush(stream);
    used = 0;
  }

  void put(char c) {
    if (stream == nullptr) return;
    if (used == buffer.size()) flush();
    buffer[used++] = c;
  }

  void write(std::string_view text) {
    if (stream == nullptr) return;
    if (text.size() > buffer.size() - used) {
      flush();
      if (text.size() > buffer.size()) {
        std::fwrite(text.data(), 1, text.size(), stream);
        return;
      }
    }
    text.copy(buffer.data() + used, text.size());
    used += text.size();
  }
};

int g_verbose_level = 0;
BlockSink g_stdout_sink{stdout};
BlockSink g_log_sink{};

}  // namespace

int verbose_level() { return g_verbose_level; }
void set_verbose_level(int level) { g_verbose_level = level; }

int log_open(const char* path) {
  log_close();
  g_log_sink.stream = std::fopen(path, "w");
  return g_log_sink.stream != nullptr ? 0 : -1;
}

void log_close() {
  if (g_log_sink.stream == nullptr) return;
  g_log_sink.flush();
  std::fclose(g_log_sink.stream);
  g_log_sink.stream = nullptr;
}

bool log_is_open() { return g_log_sink.stream != nullptr; }

void trace_char(char c) {
  g_stdout_sink.put(c);
  g_log_sink.put(c);
}

void trace_text(std::string_view text) {
  g_stdout_sink.write(text);
  g_log_sink.write(text);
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

void trace_printf(const char* format, std::uint32_t value) {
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

void stdout_write(std::string_view text) { g_stdout_sink.write(text); }

void message(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stderr, format, arguments);
  va_end(arguments);
}

void output_flush() {
  g_stdout_sink.flush();
  g_log_sink.flush();
}

void output_redirect_stdout_for_test(std::FILE* stream) {
  g_stdout_sink.flush();
  g_stdout_sink.stream = stream != nullptr ? stream : stdout;
}
