/* printf to the host's standard output, and a line to its standard error. */
#include <stdio.h>

int main(void) {
#ifdef __thumb__
  const char* state = "Thumb";
#else
  const char* state = "ARM";
#endif
  printf("hello from the board (%s), %d + %d = %d\n", state, 2, 3, 2 + 3);
  fprintf(stderr, "a line on stderr\n");
  return 0;
}
