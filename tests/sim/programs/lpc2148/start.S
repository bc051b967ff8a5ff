@ Start-up for an LPC2148-class chip from flash: the vectors (IRQ through the VIC's vector
@ address register, as UM10139's VIC chapter describes), stacks for IRQ and supervisor mode,
@ .data copied and .bss cleared, then main() in supervisor mode with IRQ enabled.
@ The word at 0x14 makes the eight vectors sum to zero, the boot loader's test for valid
@ user code (UM10139, "Flash memory system and programming"); built with -DNO_CHECKSUM it is left zero.
    .section .vectors, "ax"
    .arm
    .global _start
_start:
    ldr pc, [pc, #0x18]             @ each vector loads the PC from the table behind them
    ldr pc, [pc, #0x18]
    ldr pc, [pc, #0x18]
    ldr pc, [pc, #0x18]
    ldr pc, [pc, #0x18]
#ifdef NO_CHECKSUM
    .word 0
#else
    @ -(6 * 0xE59FF018 + 0xE51FFFF0) modulo 2^32: the seven other vector words.
    .word 0xB9205F80
#endif
    ldr pc, [pc, #-0xFF0]           @ IRQ: PC <- VICVectAddr (0xFFFFF030)
    ldr pc, [pc, #0x18]
    .word reset, trap, trap, trap, trap, trap, trap, trap

    .text
    .arm
reset:
    ldr r0, =_stack_top
    msr cpsr_c, #0xD2               @ IRQ mode, interrupts off
    mov sp, r0
    sub r0, r0, #0x400
    msr cpsr_c, #0xD3               @ supervisor mode
    mov sp, r0
    ldr r0, =_data_load
    ldr r1, =_data_start
    ldr r2, =_data_end
1:  cmp r1, r2
    ldrlo r3, [r0], #4
    strlo r3, [r1], #4
    blo 1b
    ldr r1, =_bss_start
    ldr r2, =_bss_end
    mov r3, #0
2:  cmp r1, r2
    strlo r3, [r1], #4
    blo 2b
    msr cpsr_c, #0x53               @ supervisor mode, IRQ enabled
    bl main
trap:
    b trap
