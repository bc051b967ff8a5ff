/* The on-chip flash stub's parameter block, shared by the stub and quillox. The host
 * places the stub in the board's work area, fills the block, points R0 at it and lets
 * the core run from the stub's first word with SP at the top of the stub's stack. The
 * stub does one operation, writes its status and detail words into the block and sends
 * the status on the debug comms channel, then spins until the host stops the core.
 * The stub holds no data of its own and refers to nothing by absolute address, so it
 * runs wherever the work area lies. */
#ifndef QUILLOX_AGENT_ONCHIP_PROTOCOL_H
#define QUILLOX_AGENT_ONCHIP_PROTOCOL_H

#include <stdint.h>

/* Word offsets in the parameter block. */
#define ONCHIP_OP 0u        /* one of ONCHIP_OP_* */
#define ONCHIP_STATUS 1u    /* out: 0 or the failing step's code */
#define ONCHIP_DETAIL 2u    /* out: the flash address the failure concerns */
#define ONCHIP_IAP 3u       /* LPC2000: the IAP entry (odd: Thumb) */
#define ONCHIP_CCLK 4u      /* LPC2000: the core clock in kHz, handed to IAP */
#define ONCHIP_TABLE 5u     /* CRC: 1 KiB of RAM for the stub's table */
#define ONCHIP_ARG0 6u
#define ONCHIP_ARG1 7u
#define ONCHIP_ARG2 8u
#define ONCHIP_ARG3 9u
#define ONCHIP_BLOCK_WORDS 16u

/* CRC-32 (the reflected polynomial 0xEDB88320, initial and final inversion, as zlib's)
 * of ARG2 runs of ARG1 bytes from ARG0 on, one word per run into ARG3: computed on the
 * target, so that only the sectors that differ from the image travel over JTAG. */
#define ONCHIP_OP_CRC 1u
/* LPC2000 IAP: prepare and erase sectors ARG0 to ARG1. */
#define ONCHIP_OP_ERASE 2u
/* LPC2000 IAP: copy ARG2 bytes (a multiple of 256) from RAM at ARG1 to flash at ARG0
 * (256-aligned, inside sector ARG3), in pieces of 4096, 1024, 512 or 256 bytes, each
 * prepared, copied and compared. */
#define ONCHIP_OP_WRITE 3u

/* Status codes above IAP's own (which are 1 to 11, UM10139's table). */
#define ONCHIP_BAD_OP 0x100u

#endif
