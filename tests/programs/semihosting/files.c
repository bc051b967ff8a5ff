/* Writes a host file, reads it back and compares, renames it to kept.txt (which the
 * test reads on the host), and checks that paths leading out of the host directory are
 * refused. Prints one line per check; the status is the number of failed checks. */
#include <errno.h>
#include <stdio.h>
#include <string.h>

// newlib's rename() goes through link(), which semihosting lacks: the system call itself.
int _rename(const char* from, const char* to);

static int failures;

static void check(int ok, const char* what) {
  printf("%s: %s\n", what, ok ? "ok" : "FAILED");
  if (!ok) ++failures;
}

int main(void) {
  static const char text[] = "written by the board\nsecond line\n";
  FILE* out = fopen("data.txt", "w");
  check(out != NULL, "open for writing");
  if (out != NULL) {
    check(fwrite(text, 1, sizeof text - 1, out) == sizeof text - 1, "write");
    check(fclose(out) == 0, "close");
  }
  char back[128] = {0};
  FILE* in = fopen("data.txt", "r");
  check(in != NULL, "open for reading");
  if (in != NULL) {
    const size_t got = fread(back, 1, sizeof back - 1, in);
    check(got == sizeof text - 1 && memcmp(back, text, got) == 0, "read back the same");
    check(fseek(in, 0, SEEK_END) == 0 && ftell(in) == (long)(sizeof text - 1), "length");
    fclose(in);
  }
  check(_rename("data.txt", "kept.txt") == 0, "rename");
  static const char* const outside[] = {"../secret", "/etc/passwd", "sub/../../secret", "../escape.txt"};
  for (unsigned i = 0; i < sizeof outside / sizeof outside[0]; ++i) {
    errno = 0;
    FILE* f = fopen(outside[i], i == 3 ? "w" : "r");
    char what[64];
    snprintf(what, sizeof what, "refused %s (errno %d)", outside[i], errno);
    check(f == NULL && errno != 0, what);
    if (f != NULL) fclose(f);
  }
  check(remove("../secret") != 0, "remove ../secret refused");
  return failures;
}
