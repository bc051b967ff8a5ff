/* The on-chip flash stub: CRCs of flash runs for any chip, and the LPC2000's IAP calls
 * (UM10139, "Flash memory system and programming": IAP commands 50 prepare, 51 copy RAM
 * to flash, 52 erase, 56 compare). See onchip_protocol.h for how the host drives it. */
#include <stdint.h>

#include "onchip_protocol.h"

typedef void (*iap_function)(uint32_t *command, uint32_t *result);

enum { IAP_PREPARE = 50, IAP_COPY = 51, IAP_ERASE = 52, IAP_COMPARE = 56 };

static uint32_t iap(volatile uint32_t *block, uint32_t code, uint32_t p1, uint32_t p2, uint32_t p3, uint32_t p4) {
  uint32_t command[5] = {code, p1, p2, p3, p4};
  uint32_t result[5]; /* IAP fills it */
  ((iap_function)block[ONCHIP_IAP])(command, result);
  return result[0];
}

static uint32_t crc_runs(volatile uint32_t *block) {
  uint32_t *table = (uint32_t *)block[ONCHIP_TABLE];
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  const uint8_t *data = (const uint8_t *)block[ONCHIP_ARG0];
  const uint32_t length = block[ONCHIP_ARG1];
  uint32_t *out = (uint32_t *)block[ONCHIP_ARG3];
  for (uint32_t run = block[ONCHIP_ARG2]; run != 0; --run) {
    uint32_t crc = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < length; ++i) crc = table[(crc ^ *data++) & 0xFFu] ^ (crc >> 8);
    *out++ = ~crc;
  }
  return 0;
}

static uint32_t erase_sectors(volatile uint32_t *block) {
  const uint32_t first = block[ONCHIP_ARG0], last = block[ONCHIP_ARG1], cclk = block[ONCHIP_CCLK];
  uint32_t status = iap(block, IAP_PREPARE, first, last, 0, 0);
  if (status == 0) status = iap(block, IAP_ERASE, first, last, cclk, 0);
  return status;
}

/* Each piece is prepared anew: a copy leaves its sector unprepared. */
static uint32_t write_sector(volatile uint32_t *block) {
  uint32_t flash = block[ONCHIP_ARG0], ram = block[ONCHIP_ARG1], left = block[ONCHIP_ARG2];
  const uint32_t sector = block[ONCHIP_ARG3], cclk = block[ONCHIP_CCLK];
  while (left != 0) {
    uint32_t piece = 4096;
    while (piece > left) piece >>= piece == 4096 ? 2 : 1; /* 4096, 1024, 512, 256 */
    block[ONCHIP_DETAIL] = flash;
    uint32_t status = iap(block, IAP_PREPARE, sector, sector, 0, 0);
    if (status == 0) status = iap(block, IAP_COPY, flash, ram, piece, cclk);
    if (status == 0) status = iap(block, IAP_COMPARE, flash, ram, piece, 0);
    if (status != 0) return status;
    flash += piece;
    ram += piece;
    left -= piece;
  }
  return 0;
}

uint32_t stub_main(volatile uint32_t *block) {
  const uint32_t op = block[ONCHIP_OP];
  block[ONCHIP_DETAIL] = 0;
  uint32_t status = ONCHIP_BAD_OP;
  if (op == ONCHIP_OP_CRC) status = crc_runs(block);
  if (op == ONCHIP_OP_ERASE) status = erase_sectors(block);
  if (op == ONCHIP_OP_WRITE) status = write_sector(block);
  block[ONCHIP_STATUS] = status;
  return status;
}
