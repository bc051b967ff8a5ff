/* The flash agent: serves the host's exchanges on the debug comms channel, one
 * after another, for ever. Each exchange is a command word and its operands
 * from the host, then exactly one reply word from the agent.
 *
 * Every word is untrusted. An erase-and-write is checked whole (address, length,
 * sector) before the sector is touched; when it is refused, or fails part way,
 * the agent still reads the data words the host goes on sending and drops them,
 * so that its reply comes when the host expects it and the next word it reads is
 * the next command. The reply is sent only after the last data word, so a status
 * of 0 always means the whole range was programmed and read back. */
#include <stdint.h>

#include "dcc.h"
#include "nor.h"
#include "protocol.h"

void agent_main(void);

static void discard(uint32_t words) {
  while (words-- != 0) (void)dcc_receive();
}

/* base + offs as a byte offset in the flash; anything below the flash wraps to
 * a large offset, which the sector look-up refuses. */
static uint32_t flash_offset(uint32_t base, uint32_t offs) { return base + offs - AGENT_FLASH_BUS_ADDRESS; }

static uint32_t erase(uint32_t offset) {
  struct flash_sector sector;
  const uint32_t status = nor_find_sector(offset, &sector);
  return status != AGENT_OK ? status : nor_erase_sector(&sector);
}

/* A running check of the words programmed, so that a final read of the whole
 * range also catches a later program that disturbed an earlier word. */
static uint32_t fold(uint32_t sum, uint32_t word) { return ((sum << 5) | (sum >> 27)) + word; }

static uint32_t erase_write(uint32_t offset, uint32_t length) {
  uint32_t words = length / 4u; /* what the host sends after the length */
  struct flash_sector sector;
  uint32_t status = nor_find_sector(offset, &sector);
  if (status == AGENT_OK) status = check_write_request(offset, length, &sector);
  if (status == AGENT_OK) status = nor_erase_sector(&sector);
  if (status != AGENT_OK) {
    discard(words);
    return status;
  }
  uint32_t sent = 0;
  uint32_t at = offset;
  for (; words != 0; --words, at += 4u) {
    const uint32_t word = dcc_receive();
    sent = fold(sent, word);
    status = nor_program(at, (uint16_t)word);
    if (status == AGENT_OK) status = nor_program(at + 2u, (uint16_t)(word >> 16));
    if (status != AGENT_OK) {
      discard(words - 1u);
      return status;
    }
  }
  uint32_t read_back = 0;
  for (at = offset; at < offset + length; at += 4u) {
    read_back = fold(read_back, (uint32_t)nor_read(at) | (uint32_t)nor_read(at + 2u) << 16);
  }
  return read_back == sent ? AGENT_OK : AGENT_PROGRAM_VERIFY;
}

/* One block of the block protocol: the data is in the RAM buffer already, so
 * the whole block is checked, programmed and read back against the buffer
 * before the one reply. */
static uint32_t write_buffer(uint32_t offset, uint32_t length, uint32_t whole) {
  struct flash_sector sector;
  uint32_t status = nor_find_sector(offset, &sector);
  if (status == AGENT_OK && whole != 0) status = check_write_request(offset, whole, &sector);
  if (status == AGENT_OK) status = check_write_request(offset, length, &sector);
  if (status == AGENT_OK && length > AGENT_BUFFER_BYTES) status = AGENT_BAD_LENGTH;
  if (status == AGENT_OK && whole != 0) status = nor_erase_sector(&sector);
  if (status != AGENT_OK) return status;
  const volatile uint32_t *data = (const volatile uint32_t *)AGENT_BUFFER_ADDRESS;
  /* Each data word's low half first: the buffer read as 16-bit words, in order. */
  status = nor_program_run(offset, (const volatile uint16_t *)AGENT_BUFFER_ADDRESS, length / 2u);
  if (status != AGENT_OK) return status;
  /* Read back once more at the end: a later program may disturb an earlier word.
   * From a multiple of 4, one read takes both 16-bit words. */
  if ((offset & 3u) == 0) {
    const volatile uint32_t *flash = (const volatile uint32_t *)(AGENT_FLASH_BUS_ADDRESS + offset);
    for (uint32_t k = 0; k < length / 4u; ++k) {
      if (flash[k] != data[k]) return AGENT_PROGRAM_VERIFY;
    }
    return AGENT_OK;
  }
  for (uint32_t k = 0; k < length / 4u; ++k) {
    const uint32_t at = offset + 4u * k;
    if (((uint32_t)nor_read(at) | (uint32_t)nor_read(at + 2u) << 16) != data[k]) return AGENT_PROGRAM_VERIFY;
  }
  return AGENT_OK;
}

/* The stream protocol: the data words come back to back, so each is taken the
 * moment it is there, into the buffer, and folded into the checksum; the
 * checks, the erase and the programming wait until the last word is in. Words
 * beyond the buffer are folded and dropped (the length is refused later). */
static uint32_t write_stream(uint32_t offset, uint32_t length, uint32_t whole, uint32_t expected) {
  volatile uint32_t *data = (volatile uint32_t *)AGENT_BUFFER_ADDRESS;
  const uint32_t words = length / 4u;
  const uint32_t kept = words < AGENT_BUFFER_BYTES / 4u ? words : AGENT_BUFFER_BYTES / 4u;
  uint32_t sum = 0;
  uint32_t k = 0;
  for (; k < kept; ++k) {
    const uint32_t word = dcc_receive();
    data[k] = word;
    sum = fold(sum, word);
  }
  for (; k < words; ++k) sum = fold(sum, dcc_receive());
  dcc_send(sum);
  if (sum != expected) return AGENT_STREAM_CHECKSUM;
  return write_buffer(offset, length, whole);
}

/* CRC-32, reflected 0xEDB88320, four bits at a time: the CRC of each nibble. */
static const uint32_t crc_nibble[16] = {
    0x00000000u, 0x1DB71064u, 0x3B6E20C8u, 0x26D930ACu, 0x76DC4190u, 0x6B6B51F4u, 0x4DB26158u, 0x5005713Cu,
    0xEDB88320u, 0xF00F9344u, 0xD6D6A3E8u, 0xCB61B38Cu, 0x9B64C2B0u, 0x86D3D2D4u, 0xA00AE278u, 0xBDBDF21Cu};

static uint32_t crc_byte(uint32_t crc, uint32_t byte) {
  crc = crc_nibble[(crc ^ byte) & 0xFu] ^ (crc >> 4);
  return crc_nibble[(crc ^ (byte >> 4)) & 0xFu] ^ (crc >> 4);
}

static uint32_t crc_of_flash(uint32_t offset, uint32_t length) {
  struct flash_sector sector;
  if (length == 0 || (offset & 1u) != 0 || (length & 1u) != 0 || nor_find_sector(offset, &sector) != AGENT_OK ||
      nor_find_sector(offset + length - 1u, &sector) != AGENT_OK || offset + length < offset) {
    return 0;
  }
  uint32_t crc = 0xFFFFFFFFu;
  for (uint32_t at = offset; at != offset + length; at += 2u) {
    const uint32_t half = nor_read(at);
    crc = crc_byte(crc_byte(crc, half & 0xFFu), (half >> 8) & 0xFFu); /* the lower address's byte first */
  }
  return ~crc;
}

static uint32_t serve(uint32_t command) {
  switch (command) {
    case AGENT_CMD_IDENTIFY:
      (void)dcc_receive(); /* base: the board has one flash */
      return nor_identify();
    case AGENT_CMD_ERASE: {
      const uint32_t base = dcc_receive();
      return erase(flash_offset(base, dcc_receive()));
    }
    case AGENT_CMD_ERASE_WRITE: {
      const uint32_t base = dcc_receive();
      const uint32_t offset = flash_offset(base, dcc_receive());
      return erase_write(offset, dcc_receive());
    }
    case AGENT_CMD_WRITE_BUFFER: {
      const uint32_t base = dcc_receive();
      const uint32_t offset = flash_offset(base, dcc_receive());
      const uint32_t length = dcc_receive();
      return write_buffer(offset, length, dcc_receive());
    }
    case AGENT_CMD_WRITE_STREAM: {
      const uint32_t base = dcc_receive();
      const uint32_t offset = flash_offset(base, dcc_receive());
      const uint32_t length = dcc_receive();
      const uint32_t whole = dcc_receive();
      return write_stream(offset, length, whole, dcc_receive());
    }
    case AGENT_CMD_CRC: {
      const uint32_t base = dcc_receive();
      const uint32_t offset = flash_offset(base, dcc_receive());
      return crc_of_flash(offset, dcc_receive());
    }
    default:
      return AGENT_UNKNOWN_COMMAND;
  }
}

void agent_main(void) {
  /* A word the host wrote before the agent was started here belongs to an
   * exchange that was dropped (the host gave up, the core was halted before it
   * took the word): taken as a command, it would get a reply that the host's
   * next exchange then reads as its own. */
  if ((dcc_control() & DCC_HOST_WORD_WAITING) != 0) (void)dcc_receive();
  for (;;) dcc_send(serve(dcc_receive()));
}
