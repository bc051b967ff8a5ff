/* The word and block protocols of the flash agent on the debug comms channel, shared by the
 * agent and quillox: the command words the host opens an exchange with, and the
 * status words the agent ends an erase or an erase-and-write with. */
#ifndef QUILLOX_AGENT_PROTOCOL_H
#define QUILLOX_AGENT_PROTOCOL_H

#include <stdint.h>

#define AGENT_CMD_IDENTIFY 0xFFFFFF01u    /* base -> manufacturer << 16 | device */
#define AGENT_CMD_ERASE 0xFFFFFF05u       /* base, offs -> status */
#define AGENT_CMD_ERASE_WRITE 0xFFFFFF09u /* base, offs, length, length / 4 data words -> status */
/* The block protocol: the host has put `length` bytes into the buffer below
 * (with the core halted) before it sends base, offs, length and `whole`. A
 * first block gives the length of the whole write in `whole`: the agent checks
 * that against the sector and erases it first; a following block gives 0. */
#define AGENT_CMD_WRITE_BUFFER 0xFFFFFF0Du /* base, offs, length, whole -> status */
/* The CRC-32 (zlib's: reflected 0xEDB88320, inverted before and after) of
 * `length` bytes of the flash from base + offs, so that the host can tell a
 * sector that already holds an image without reading it over JTAG. The reply is
 * the CRC, not a status: a range that is not inside the flash, or odd, gets the
 * CRC of no bytes (0), which tells the host only that the range differs. */
#define AGENT_CMD_CRC 0xFFFFFF11u /* base, offs, length -> CRC-32 */
/* The stream protocol: base, offs, length and whole as for the block protocol,
 * then the host's checksum of the data, then the length / 4 data words written
 * back to back with no look at the comms control register between them. The
 * agent takes each word in a tight loop into the buffer below (TCK may run at
 * a sixth of the core clock at most, and a data word costs the host at least
 * 42 TCKs), replies the checksum of what it took, and, when that equals
 * the host's, erases (whole non-zero), programs and verifies as for the block
 * protocol and replies the status; otherwise it replies
 * AGENT_STREAM_CHECKSUM without touching the flash. The checksum is the
 * agent's running fold (rotate left by 5, add the word, from 0): two
 * instructions a word keep the loop short, where a CRC would cost tens, and a
 * single-bit error always changes it. A word lost because the
 * core did not take it before the next one came leaves the agent waiting for
 * more: the host sees every word taken and no reply, and starts the agent
 * again at its entry. */
#define AGENT_CMD_WRITE_STREAM 0xFFFFFF15u /* base, offs, length, whole, checksum, data -> checksum, status */

/* The RAM the block protocol's data goes through: between the agent's image
 * and its stack (below). */
#define AGENT_BUFFER_ADDRESS 0x40001000u
#define AGENT_BUFFER_BYTES 0x8000u

/* Where agent.ld places the agent: its image (at most 4 KiB) and its stack.
 * quillox places it there and checks that the board's work area holds both. */
#define AGENT_IMAGE_ADDRESS 0x40000000u
#define AGENT_IMAGE_MAX 0x1000u
#define AGENT_STACK_ADDRESS 0x4000FC00u
#define AGENT_STACK_SIZE 0x400u

/* The NOR flash sits on the bus here; base + offs is a bus address in it. */
#define AGENT_FLASH_BUS_ADDRESS 0x80000000u

/* Status words. Every failure has its own, so a log of replies says what went wrong. */
enum agent_status {
  AGENT_OK = 0x00000000u,
  AGENT_OUTSIDE_FLASH = 0x00000001u,   /* base + offs is not an address of the flash */
  AGENT_MISALIGNED = 0x00000002u,      /* erase-and-write from an odd address */
  AGENT_BAD_LENGTH = 0x00000003u,      /* length zero or not a multiple of 4 */
  AGENT_PAST_SECTOR = 0x00000004u,     /* data longer than the rest of the sector */
  AGENT_ERASE_TIMEOUT = 0x00000005u,   /* the sector erase did not finish (DQ5 or the agent's bound) */
  AGENT_PROGRAM_TIMEOUT = 0x00000006u, /* a 16-bit program did not finish (DQ5 or the agent's bound) */
  AGENT_ERASE_VERIFY = 0x00000007u,    /* the erased sector does not read 0xFFFF throughout */
  AGENT_PROGRAM_VERIFY = 0x00000008u,  /* the flash does not read back the data sent */
  AGENT_UNKNOWN_COMMAND = 0x00000009u, /* not a command word; the agent waits for the next one */
  AGENT_NO_FLASH = 0x0000000Au,        /* no CFI answer, or its erase regions do not add up to its size */
  AGENT_STREAM_CHECKSUM = 0x0000000Bu  /* the streamed words do not match the host's checksum; nothing written */
};

#endif
