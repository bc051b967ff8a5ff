/* Takes a SWI of its own (number 0x42) between semihosting calls: its handler adds 22
 * to R0 and returns with MOVS PC, LR, in whichever state the caller ran. */
#include <stdio.h>

__attribute__((naked, target("arm"))) void swi_handler(void) {
  __asm__ volatile(
      "add r0, r0, #22\n"
      "movs pc, lr\n");
}

static int own_swi(int value) {
  register int r0 __asm__("r0") = value;
  // The SWI is taken in Supervisor mode, whose LR it overwrites: the caller runs there too.
  __asm__ volatile("svc 0x42" : "+r"(r0) : : "memory", "lr");
  return r0;
}

int main(void) {
  printf("before the own SWI\n");
  const int first = own_swi(20);
  const int second = own_swi(first);
  printf("own SWI gave %d and %d\n", first, second);
  return first == 42 && second == 64 ? 0 : 1;
}
