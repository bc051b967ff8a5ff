/* Where the simulated board's core waits at power-on for a test to load or run a
 * semihosted program: a branch to itself in the internal flash, the image's entry. */
    .syntax unified
    .arm
    .text
    .global park
park:
    b       park
