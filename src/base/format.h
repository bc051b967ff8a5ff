#ifndef QUILLOX_BASE_FORMAT_H
#define QUILLOX_BASE_FORMAT_H

// printf-style text as a string: the one-line messages that typed results
// carry up to where they are shown.

#include <cstdarg>
#include <string>

namespace quillox {

std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same for arguments already gathered; `arguments` is left as it was.
std::string format_text_v(const char* format, std::va_list arguments) __attribute__((format(printf, 1, 0)));

}  // namespace quillox

#endif
