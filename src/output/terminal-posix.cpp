#include <unistd.h>

#include "output/terminal.h"

namespace quillox {

bool is_terminal(std::FILE* stream) { return stream != nullptr && isatty(fileno(stream)) == 1; }

}  // namespace quillox
