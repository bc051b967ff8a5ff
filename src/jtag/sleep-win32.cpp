#include <windows.h>

#include "jtag/host_sleep.h"

void platform_sleep_ms(unsigned milliseconds) { Sleep(milliseconds); }
