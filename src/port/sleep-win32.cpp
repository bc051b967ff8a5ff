#include <windows.h>

#include "port/sleep.h"

void platform_sleep_ms(unsigned milliseconds) { Sleep(milliseconds); }
