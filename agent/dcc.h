/* The ARM7TDMI's debug comms channel as the core sees it: coprocessor 14,
 * register c0 the control word (bit 0 R: a word from the host waits to be read;
 * bit 1 W: the core's last word has not been taken by the host yet), c1 the data
 * in both directions. */
#ifndef QUILLOX_AGENT_DCC_H
#define QUILLOX_AGENT_DCC_H

#include <stdint.h>

#define DCC_HOST_WORD_WAITING 0x1u
#define DCC_CORE_WORD_PENDING 0x2u

static inline uint32_t dcc_control(void) {
  uint32_t control;
  __asm__ volatile("mrc p14, 0, %0, c0, c0, 0" : "=r"(control));
  return control;
}

/* Waits for the host's next word and takes it. */
static inline uint32_t dcc_receive(void) {
  while ((dcc_control() & DCC_HOST_WORD_WAITING) == 0) {
  }
  uint32_t word;
  __asm__ volatile("mrc p14, 0, %0, c1, c0, 0" : "=r"(word));
  return word;
}

/* Waits until the host has taken the previous word, then sends this one. */
static inline void dcc_send(uint32_t word) {
  while ((dcc_control() & DCC_CORE_WORD_PENDING) != 0) {
  }
  __asm__ volatile("mcr p14, 0, %0, c1, c0, 0" : : "r"(word));
}

#endif
