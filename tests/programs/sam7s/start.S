/* Startup for the AT91SAM7S256-class chip, linked for its flash at 0x00100000. After
 * reset the flash also appears at 0, so the vectors run from there: the reset vector jumps
 * to the flash's own addresses, and the IRQ vector loads the PC from AIC_IVR
 * (0xFFFFF100, reached PC-relative from 0x18), which holds the handler of the interrupt
 * the AIC has put in service. Disables the watchdog, sets the IRQ and supervisor stacks,
 * copies .data, clears .bss and calls main in supervisor mode with IRQs enabled there. */
    .syntax unified
    .arm
    .section .vectors, "ax"
    .global _vectors
_vectors:
    ldr     pc, =_start     /* reset */
    b       .               /* undefined instruction */
    b       .               /* SWI */
    b       .               /* prefetch abort */
    b       .               /* data abort */
    b       .               /* reserved */
    ldr     pc, [pc, #-0xF20] /* IRQ: AIC_IVR */
    b       .               /* FIQ */
    .ltorg

    .text
    .global _start
    .type   _start, %function
_start:
    ldr     r0, =0xFFFFFD44         /* WDT_MR: WDDIS */
    mov     r1, #0x8000
    str     r1, [r0]
    msr     cpsr_c, #0xD2           /* IRQ mode, interrupts off */
    ldr     sp, =__irq_stack_top
    msr     cpsr_c, #0xD3           /* supervisor mode */
    ldr     sp, =__stack_top
    ldr     r0, =__data_load
    ldr     r1, =__data_start
    ldr     r2, =__data_end
1:  cmp     r1, r2
    ldrlo   r3, [r0], #4
    strlo   r3, [r1], #4
    blo     1b
    ldr     r1, =__bss_start
    ldr     r2, =__bss_end
    mov     r3, #0
2:  cmp     r1, r2
    strlo   r3, [r1], #4
    blo     2b
    ldr     r3, =main
    mov     lr, pc
    bx      r3
3:  b       3b
    .size   _start, . - _start
    .ltorg
