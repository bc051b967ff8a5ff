/* Prints its command line, one argument a line; with "read" as its second word it then
 * reads a line from the console and prints it back. */
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
  printf("argc=%d\n", argc);
  for (int i = 0; i < argc; ++i) printf("argv[%d]=%s\n", i, argv[i]);
  if (argc > 1 && strcmp(argv[1], "read") == 0) {
    char line[64];
    if (fgets(line, sizeof line, stdin) == NULL) return 1;
    printf("read: %s", line);
  }
  return 0;
}
