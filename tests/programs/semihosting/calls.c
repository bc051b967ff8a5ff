/* Semihosting call throughput: writes one byte to the console N times (argument 1,
 * default 1000), each through its own SYS_WRITE. */
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char** argv) {
  const int count = argc > 1 ? atoi(argv[1]) : 1000;
  for (int i = 0; i < count; ++i) write(1, "x", 1);
  return 0;
}
