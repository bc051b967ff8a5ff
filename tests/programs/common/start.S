/* Startup code for the test programs, in the ARM state whatever the program's state.
 * At 0 when linked for the internal flash (the exception vectors), at the start of .text
 * when linked for RAM. Sets the stack at the top of RAM, copies .data (which holds the
 * results block) from its load address, clears .bss, calls main through BX so that a
 * Thumb main works too, records main's result and then spins on a branch to itself. */
    .syntax unified
    .arm
    .section .vectors, "ax"
    .global _vectors
_vectors:
    b       _start          /* reset */
    b       .               /* undefined instruction */
    b       .               /* SWI */
    b       .               /* prefetch abort */
    b       .               /* data abort */
    b       .               /* reserved */
    b       .               /* IRQ */
    b       .               /* FIQ */

    .text
    .global _start
    .type   _start, %function
_start:
    msr     cpsr_c, #0xD3           /* supervisor mode, IRQ and FIQ disabled */
    ldr     sp, =__stack_top
    ldr     r0, =__data_load
    ldr     r1, =__data_start
    ldr     r2, =__data_end
    cmp     r0, r1
    beq     2f
1:  cmp     r1, r2
    ldrlo   r3, [r0], #4
    strlo   r3, [r1], #4
    blo     1b
2:  ldr     r1, =__bss_start
    ldr     r2, =__bss_end
    mov     r3, #0
3:  cmp     r1, r2
    strlo   r3, [r1], #4
    blo     3b
    ldr     r3, =main
    mov     lr, pc
    bx      r3
    ldr     r1, =results
    str     r0, [r1, #4]            /* status */
    ldr     r0, =0x600DC0DE
    str     r0, [r1]                /* done, last */
    .global _finished
_finished:
    b       .
    .size   _start, . - _start
    .ltorg
