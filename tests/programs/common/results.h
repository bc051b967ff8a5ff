/* The block of result words every test program leaves at the start of RAM, so a debugger
 * (or a test reading memory) finds them at fixed addresses:
 *
 *   0x40000000  done    0x600DC0DE once main has returned (written by the startup code)
 *   0x40000004  status  main's return value: 0 when the program's own checks all passed
 *   0x40000008  word[0] .. 0x4000003C word[13]: the program's results (see README.md)
 *
 * The block is initialised data, so a program may carry inputs in it (count.c does).
 */
#ifndef QUILLOX_TEST_PROGRAM_RESULTS_H
#define QUILLOX_TEST_PROGRAM_RESULTS_H

#include <stdint.h>

#define RESULTS_DONE 0x600DC0DEu

struct results {
  uint32_t done;
  uint32_t status;
  uint32_t word[14];
};

extern volatile struct results results;

/* Defines the block; the arguments, if any, initialise word[0], word[1], ... */
#define DEFINE_RESULTS(...) \
  volatile struct results results __attribute__((section(".results"), used)) = {0, 0, {__VA_ARGS__}}

#endif
