#include <time.h>

#include <cerrno>

#include "port/sleep.h"

namespace quillox {

void platform_sleep_ms(unsigned milliseconds) {
  timespec remaining{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

}  // namespace quillox
