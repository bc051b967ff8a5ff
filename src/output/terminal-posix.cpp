#include <unistd.h>

#include "output/terminal.h"

bool is_terminal(std::FILE* stream) { return stream != nullptr && isatty(fileno(stream)) == 1; }
