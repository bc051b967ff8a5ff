/* Exception vectors for the semihosted programs, in the internal flash at 0. The SWI
 * vector loads the address of swi_handler, which a program may define; the default
 * spins, as a program that takes no SWI of its own never gets there. */
    .syntax unified
    .arm
    .section .vectors, "ax"
    .global _vectors
_vectors:
    ldr     pc, reset_address       /* reset */
    b       .                       /* undefined instruction */
    ldr     pc, swi_address         /* SWI */
    b       .                       /* prefetch abort */
    b       .                       /* data abort */
    b       .                       /* reserved */
    b       .                       /* IRQ */
    b       .                       /* FIQ */
reset_address:
    .word   _start
swi_address:
    .word   swi_handler

    .text
    .weak   swi_handler
    .set    swi_handler, default_swi_handler
default_swi_handler:
    b       default_swi_handler
