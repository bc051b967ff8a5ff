// Counts Timer0 match interrupts delivered through the VIC and reports on UART0; before that
// it calls the boot ROM's IAP itself: reads the part ID, then prepares, erases, writes and
// compares the last user sector, and blank-checks it before and after.
// Register addresses from NXP UM10139 (system control block, VIC, pin connect block, UART0,
// Timer/Counter0, flash programming).
#include <stdint.h>

#define REG(address) (*(volatile uint32_t*)(address))
#define PINSEL0 REG(0xE002C000)
#define VPBDIV REG(0xE01FC100)
#define U0THR REG(0xE000C000)
#define U0DLL REG(0xE000C000)
#define U0DLM REG(0xE000C004)
#define U0LCR REG(0xE000C00C)
#define U0LSR REG(0xE000C014)
#define T0IR REG(0xE0004000)
#define T0TCR REG(0xE0004004)
#define T0PR REG(0xE000400C)
#define T0MCR REG(0xE0004014)
#define T0MR0 REG(0xE0004018)
#define VICIntSelect REG(0xFFFFF00C)
#define VICIntEnable REG(0xFFFFF010)
#define VICVectAddr REG(0xFFFFF030)
#define VICVectAddr0 REG(0xFFFFF100)
#define VICVectCntl0 REG(0xFFFFF200)

volatile uint32_t ticks;  // the counter a debugger watches

static void put_char(char c) {
  while (!(U0LSR & 0x20)) {
  }
  U0THR = (uint32_t)c;
}

static void put_string(const char* s) {
  while (*s) put_char(*s++);
}

static void put_hex(uint32_t value) {
  put_string("0x");
  for (int shift = 28; shift >= 0; shift -= 4) put_char("0123456789ABCDEF"[(value >> shift) & 0xF]);
}

static void __attribute__((interrupt("IRQ"))) timer0_handler(void) {
  ++ticks;
  T0IR = 1;         // clear the MR0 flag
  VICVectAddr = 0;  // end of the interrupt's service
}

typedef void (*IapEntry)(uint32_t* command, uint32_t* result);
#define IAP ((IapEntry)0x7FFFFFF1)
#define CCLK_KHZ 12000
#define LAST_SECTOR 26
#define LAST_SECTOR_ADDRESS 0x7C000

static uint32_t iap(uint32_t code, uint32_t p0, uint32_t p1, uint32_t p2, uint32_t p3, uint32_t* result) {
  uint32_t command[5] = {code, p0, p1, p2, p3};
  uint32_t out[5] = {0};
  IAP(command, out);
  if (result) *result = out[1];
  return out[0];
}

static uint32_t buffer[64];  // 256 bytes, word aligned, in RAM

static void iap_self_test(void) {
  uint32_t part = 0;
  put_string("IAP part id status ");
  put_hex(iap(54, 0, 0, 0, 0, &part));
  put_string(" id ");
  put_hex(part);
  put_string("\n");
  for (int i = 0; i < 64; ++i) buffer[i] = 0xA5000000u | (uint32_t)i;
  uint32_t s_prep = iap(50, LAST_SECTOR, LAST_SECTOR, 0, 0, 0);
  uint32_t s_erase = iap(52, LAST_SECTOR, LAST_SECTOR, CCLK_KHZ, 0, 0);
  uint32_t s_blank = iap(53, LAST_SECTOR, LAST_SECTOR, 0, 0, 0);
  uint32_t s_unprepared = iap(51, LAST_SECTOR_ADDRESS, (uint32_t)buffer, 256, CCLK_KHZ, 0);
  iap(50, LAST_SECTOR, LAST_SECTOR, 0, 0, 0);
  uint32_t s_copy = iap(51, LAST_SECTOR_ADDRESS, (uint32_t)buffer, 256, CCLK_KHZ, 0);
  uint32_t s_compare = iap(56, LAST_SECTOR_ADDRESS, (uint32_t)buffer, 256, 0, 0);
  uint32_t s_not_blank = iap(53, LAST_SECTOR, LAST_SECTOR, 0, 0, 0);
  uint32_t word = *(volatile uint32_t*)(LAST_SECTOR_ADDRESS + 4 * 7);
  put_string("IAP prepare ");
  put_hex(s_prep);
  put_string(" erase ");
  put_hex(s_erase);
  put_string(" blank ");
  put_hex(s_blank);
  put_string(" unprepared copy ");
  put_hex(s_unprepared);
  put_string(" copy ");
  put_hex(s_copy);
  put_string(" compare ");
  put_hex(s_compare);
  put_string(" not blank ");
  put_hex(s_not_blank);
  put_string(" word ");
  put_hex(word);
  put_string("\n");
}

int main(void) {
  PINSEL0 = 0x5;  // P0.0 TXD0, P0.1 RXD0
  U0LCR = 0x83;   // 8N1, divisor latch
  U0DLL = 78;     // 9600 baud at PCLK 12 MHz
  U0DLM = 0;
  U0LCR = 0x03;
  put_string("lpc2148 timer count\n");
  iap_self_test();

  VICIntSelect = 0;
  VICVectAddr0 = (uint32_t)timer0_handler;
  VICVectCntl0 = 0x20 | 4;  // slot 0 enabled, Timer0 is channel 4
  VICIntEnable = 1u << 4;
  T0PR = 0;
  T0MR0 = 5000;  // PCLK = CCLK/4 after reset: an interrupt every 20000 core clocks
  T0MCR = 3;     // interrupt and reset on MR0
  T0TCR = 2;
  T0TCR = 1;
  uint32_t reported = 0;
  for (;;) {
    if (ticks - reported >= 100) {
      reported = ticks;
      put_string("ticks ");
      put_hex(reported);
      put_string("\n");
    }
  }
}
