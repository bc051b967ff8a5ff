#include <windows.h>

#include "port/sleep.h"

namespace quillox {

void platform_sleep_ms(unsigned milliseconds) { Sleep(milliseconds); }

}  // namespace quillox
