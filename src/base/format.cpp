#include "base/format.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace quillox {

std::string format_text_v(const char* format, std::va_list arguments) {
  std::va_list measuring;
  va_copy(measuring, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, measuring);
  va_end(measuring);
  std::string text;
  if (length > 0) {
    std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
    std::va_list writing;
    va_copy(writing, arguments);
    std::vsnprintf(buffer.data(), buffer.size(), format, writing);
    va_end(writing);
    text.assign(buffer.data(), static_cast<std::size_t>(length));
  }
  return text;
}

std::string format_text(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  std::string text = format_text_v(format, arguments);
  va_end(arguments);
  return text;
}

}  // namespace quillox
