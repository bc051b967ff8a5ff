/* Makes its semihosting calls from User mode on a stack of its own: each call is taken
 * in Supervisor mode and must come back with User mode's own SP and LR. Prints the mode
 * and a sum kept on the User stack across the calls, then exits with status 5. */
#include <stdio.h>
#include <stdlib.h>

static unsigned long long user_stack[512];

__attribute__((naked, noreturn, target("arm"))) static void enter_user(__attribute__((unused)) void (*run)(void),
                                                                             __attribute__((unused)) void* stack_top) {
  __asm__ volatile(
      "msr cpsr_c, #0x10\n" /* User mode, interrupts enabled bits left clear */
      "mov sp, r1\n"
      "bx r0\n");
}

__attribute__((noinline, target("arm"))) static unsigned mode(void) {
  unsigned cpsr;
  __asm__ volatile("mrs %0, cpsr" : "=r"(cpsr));
  return cpsr & 0x1F;
}

static void in_user_mode(void) {
  volatile int sum = 0;
  for (int i = 1; i <= 5; ++i) {
    sum += i;
    printf("call %d from mode 0x%02x, sum %d\n", i, mode(), sum);
  }
  exit(sum == 15 ? 5 : 1);
}

int main(void) {
  printf("switching to User mode\n");
  enter_user(in_user_mode, user_stack + sizeof user_stack / sizeof user_stack[0]);
}
