/* Ends with status 3, or with the status its first argument gives; "spin" prints a line
 * and then never ends. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
  if (argc > 1 && strcmp(argv[1], "spin") == 0) {
    printf("spinning\n");
    for (volatile unsigned n = 0;; ++n) {
    }
  }
  return argc > 1 ? atoi(argv[1]) : 3;
}
