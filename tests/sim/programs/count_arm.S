@ Counts its loop iterations in ARM state and stores the count, a running sum of the count
@ (which any skipped or repeated instruction would change) and a done marker at 0x40001000.
    .syntax unified
    .arm
    .global _start
_start:
    ldr r0, =ITERATIONS
    mov r1, #0
    mov r2, #0
loop:
    add r1, r1, #1
    add r2, r2, r1
    subs r0, r0, #1
    bne loop
    ldr r3, =0x40001000
    str r1, [r3]
    str r2, [r3, #4]
    ldr r4, =0xD0E
    str r4, [r3, #8]
done:
    b done
