/* Entry of the on-chip flash stub, its first word: R0 holds the parameter block and SP
 * the top of the stack the host gave it; IRQ and FIQ are masked by the host's CPSR.
 * The status stub_main returns goes to the host on the debug comms channel (once the
 * host has taken any earlier word); then the core spins until the host stops it. */
    .syntax unified
    .arm
    .section .text.entry, "ax"
    .global _start
    .type _start, %function
_start:
    bl stub_main
1:  mrc p14, 0, r1, c0, c0, 0   /* comms control: W set while the last word is untaken */
    tst r1, #2
    bne 1b
    mcr p14, 0, r0, c1, c0, 0
2:  b 2b
    .size _start, . - _start
