#ifndef QUILLOX_BASE_FORMAT_H
#define QUILLOX_BASE_FORMAT_H

// printf-style text as a string: the one-line messages that typed results
// carry up to where they are shown.

#include <string>

namespace quillox {

std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace quillox

#endif
