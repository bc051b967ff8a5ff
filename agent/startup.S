/* Entry of the flash agent, placed first at 0x40000000 so that CONTINUE
 * 0x40000000 starts it. ARM state, supervisor mode with IRQ and FIQ masked: the
 * agent polls and wants no interrupt. The stack lies in RAM of its own, apart
 * from the image (see agent.ld). .bss is cleared here; .data is already in place,
 * the image being loaded where it runs. Starting again at the entry point drops
 * any exchange under way. */
    .syntax unified
    .arm
    .section .text.entry, "ax"
    .global _start
    .type _start, %function
_start:
    msr cpsr_c, #0xD3           /* supervisor, IRQ and FIQ disabled */
    ldr sp, =__stack_top
    ldr r0, =__bss_start
    ldr r1, =__bss_end
    mov r2, #0
1:  cmp r0, r1
    strlo r2, [r0], #4
    blo 1b
    bl agent_main
2:  b 2b                        /* agent_main never returns */
    .size _start, . - _start
