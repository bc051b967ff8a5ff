/* Counts Periodic Interval Timer interrupts taken through the AIC (system controller
 * source 1) and reports every tenth on the DBGU: "SAM7 PIT count\n", then
 * "tick 10\n", "tick 20\n", ... The count is in `pit_ticks` (its address is in the ELF's
 * symbols) for a debugger to watch. */
#include <stdint.h>

#define REG(address) (*(volatile uint32_t *)(address))
#define AIC_SMR(n) REG(0xFFFFF000u + 4u * (n))
#define AIC_SVR(n) REG(0xFFFFF080u + 4u * (n))
#define AIC_IECR REG(0xFFFFF120u)
#define AIC_EOICR REG(0xFFFFF130u)
#define DBGU_CR REG(0xFFFFF200u)
#define DBGU_MR REG(0xFFFFF204u)
#define DBGU_SR REG(0xFFFFF214u)
#define DBGU_THR REG(0xFFFFF21Cu)
#define DBGU_BRGR REG(0xFFFFF220u)
#define PIT_MR REG(0xFFFFFD30u)
#define PIT_PIVR REG(0xFFFFFD38u)

#define SYSTEM_SOURCE 1
#define PIT_PERIOD 3000u /* MCK/16 counts: 48000 master clocks */

volatile uint32_t pit_ticks;

__attribute__((interrupt("IRQ"))) static void system_interrupt(void) {
  (void)PIT_PIVR; /* acknowledges the PIT */
  ++pit_ticks;
  AIC_EOICR = 0;
}

static void put_char(char c) {
  while ((DBGU_SR & 2u) == 0) { /* TXRDY */
  }
  DBGU_THR = (uint32_t)c;
}

static void put_string(const char *s) {
  while (*s) put_char(*s++);
}

static void put_number(uint32_t value) {
  char digits[10];
  int n = 0;
  do {
    digits[n++] = (char)('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) put_char(digits[--n]);
}

int main(void) {
  DBGU_CR = (1u << 2) | (1u << 3); /* RSTRX, RSTTX */
  DBGU_BRGR = 26;                  /* 115200 Bd at 48 MHz */
  DBGU_MR = 4u << 9;               /* no parity */
  DBGU_CR = 1u << 6;               /* TXEN */
  put_string("SAM7 PIT count\n");

  AIC_SMR(SYSTEM_SOURCE) = 7; /* high-level sensitive, priority 7 */
  AIC_SVR(SYSTEM_SOURCE) = (uint32_t)system_interrupt;
  AIC_IECR = 1u << SYSTEM_SOURCE;
  PIT_MR = (PIT_PERIOD - 1) | (1u << 24) | (1u << 25); /* PIV, PITEN, PITIEN */
  __asm__ volatile("msr cpsr_c, #0x53"); /* supervisor mode, IRQ enabled */

  uint32_t reported = 0;
  for (;;) {
    uint32_t now = pit_ticks;
    if (now >= reported + 10) {
      reported = now - now % 10;
      put_string("tick ");
      put_number(reported);
      put_char('\n');
    }
  }
}
