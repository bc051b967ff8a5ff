@ The same count in Thumb state, entered from ARM state with BX.
    .syntax unified
    .arm
    .global _start
_start:
    adr r0, thumb_start + 1
    bx r0
    .thumb
    .thumb_func
thumb_start:
    ldr r0, =ITERATIONS
    movs r1, #0
    movs r2, #0
loop:
    adds r1, #1
    adds r2, r2, r1
    subs r0, #1
    bne loop
    ldr r3, =0x40001000
    str r1, [r3]
    str r2, [r3, #4]
    ldr r4, =0xD0E
    str r4, [r3, #8]
done:
    b done
