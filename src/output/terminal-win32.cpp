// A console handle answers GetConsoleMode; the null device, which _isatty
// also reports as a character device, does not.

#include <io.h>
#include <windows.h>

#include "output/terminal.h"

namespace quillox {

bool is_terminal(std::FILE* stream) {
  if (stream == nullptr) return false;
  const intptr_t handle = _get_osfhandle(_fileno(stream));
  if (handle == -1) return false;
  DWORD mode = 0;
  return GetConsoleMode(reinterpret_cast<HANDLE>(handle), &mode) != 0;
}

}  // namespace quillox
