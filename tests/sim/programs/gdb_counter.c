/* A C program for gdb through OpenOCD on quillox-sim: a loop that counts in a global. */
volatile unsigned counter;
volatile unsigned total;

static unsigned step(unsigned x) { return x * 3 + 1; }

int main(void) {
    for (;;) {
        total += step(counter);
        counter = counter + 1;
    }
}

/* Entered at reset or by load: a stack at the top of the first 32 KiB of RAM, then main. */
__attribute__((naked, section(".text.start"))) void _start(void) {
    __asm__ volatile("ldr sp, =0x40008000\n bl main\n b .\n");
}
