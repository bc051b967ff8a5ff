#ifndef QUILLOX_OUTPUT_TERMINAL_H
#define QUILLOX_OUTPUT_TERMINAL_H

// Whether a stdio stream goes to a terminal (on Windows, a console) that a
// person watches, as opposed to a file, a pipe or the null device. One
// implementation per platform, chosen by the build.

#include <cstdio>

namespace quillox {

bool is_terminal(std::FILE* stream);

}  // namespace quillox

#endif
