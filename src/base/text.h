#ifndef QUILLOX_BASE_TEXT_H
#define QUILLOX_BASE_TEXT_H

// Plain ASCII text helpers: command words, register names and port names are
// compared without regard to case, whatever the C library's locale says.

#include <string_view>

namespace quillox {

inline char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// True when a and b differ at most in the case of ASCII letters.
bool equal_ignoring_case(std::string_view a, std::string_view b);

}  // namespace quillox

#endif
