/* The debug communications channel through coprocessor 14 (ARM-state instructions only):
 * c0 is the control register (bit 0 R: a word from the host waits; bit 1 W: the last word
 * to the host is not read yet), c1 the data register. */
    .syntax unified
    .arm
    .text
    .global dcc_control
    .type   dcc_control, %function
dcc_control:
    mrc     p14, 0, r0, c0, c0
    bx      lr
    .global dcc_read
    .type   dcc_read, %function
dcc_read:
    mrc     p14, 0, r0, c1, c0
    bx      lr
    .global dcc_write
    .type   dcc_write, %function
dcc_write:
    mcr     p14, 0, r0, c1, c0
    bx      lr
