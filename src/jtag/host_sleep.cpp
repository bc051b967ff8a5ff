#include "jtag/host_sleep.h"

#include "frontend/output.h"
#include "jtag/adapter.h"

void host_sleep_ms(unsigned milliseconds) {
  adapter_flush();
  output_flush();
  platform_sleep_ms(milliseconds);
}
