#include "flash_geometry.h"

#include "protocol.h"

/* CFI query offsets (JEDEC JESD68.01). */
#define CFI_QRY 0x10u
#define CFI_COMMAND_SET 0x13u /* 0x0002: AMD/Fujitsu standard */
#define CFI_PRIMARY_TABLE 0x15u
#define CFI_DEVICE_SIZE 0x27u /* 2^n bytes */
#define CFI_REGION_COUNT 0x2Cu
#define CFI_REGION_INFO 0x2Du /* 4 bytes a region: blocks - 1 (16 bits), block size / 256 (16 bits) */

static uint32_t read16(cfi_query_reader read, void *context, uint32_t offset) {
  return (uint32_t)read(context, offset) | (uint32_t)read(context, offset + 1u) << 8;
}

/* AMD command-set parts with a top boot block (flag 3 at offset 0x0F of the
 * primary extended table, from its version 1.1 on) list their erase regions in
 * the bottom-boot order all the same; the device's real order is the reverse. */
static int regions_listed_reversed(cfi_query_reader read, void *context) {
  if (read16(read, context, CFI_COMMAND_SET) != 0x0002u) return 0;
  const uint32_t table = read16(read, context, CFI_PRIMARY_TABLE);
  if (table == 0 || read(context, table) != 'P' || read(context, table + 1u) != 'R' ||
      read(context, table + 2u) != 'I')
    return 0;
  const uint32_t version = (uint32_t)read(context, table + 3u) << 8 | read(context, table + 4u);
  return version >= ('1' << 8 | '1') && read(context, table + 0x0Fu) == 3u;
}

uint32_t cfi_find_sector(cfi_query_reader read, void *context, uint32_t offset, struct flash_sector *sector) {
  if (read(context, CFI_QRY) != 'Q' || read(context, CFI_QRY + 1u) != 'R' || read(context, CFI_QRY + 2u) != 'Y')
    return AGENT_NO_FLASH;
  const uint32_t size_log2 = read(context, CFI_DEVICE_SIZE);
  if (size_log2 > 31u) return AGENT_NO_FLASH; /* larger than the flash's bus window */
  const uint64_t device_size = (uint64_t)1u << size_log2;

  /* Walk every region, even past the one found, so that a table that does not
   * cover the device exactly is refused rather than half trusted. */
  const uint32_t regions = read(context, CFI_REGION_COUNT);
  const int reversed = regions_listed_reversed(read, context);
  uint64_t region_start = 0;
  int found = 0;
  for (uint32_t r = 0; r < regions; ++r) {
    const uint32_t info = CFI_REGION_INFO + 4u * (reversed ? regions - 1u - r : r);
    const uint64_t blocks = (uint64_t)read16(read, context, info) + 1u;
    const uint32_t z = read16(read, context, info + 2u);
    const uint64_t block_size = z == 0 ? 128u : (uint64_t)z * 256u;
    const uint64_t region_end = region_start + blocks * block_size;
    if (!found && offset < region_end && offset >= region_start) {
      /* Both fit 32 bits here: offset does, and a block is at most 16 MiB. */
      const uint32_t index = (offset - (uint32_t)region_start) / (uint32_t)block_size;
      sector->start = (uint32_t)region_start + index * (uint32_t)block_size;
      sector->size = (uint32_t)block_size;
      found = 1;
    }
    region_start = region_end;
    if (region_start > device_size) return AGENT_NO_FLASH;
  }
  if (regions == 0 || region_start != device_size) return AGENT_NO_FLASH;
  return found ? AGENT_OK : AGENT_OUTSIDE_FLASH;
}

uint32_t check_write_request(uint32_t offset, uint32_t length, const struct flash_sector *sector) {
  if ((offset & 1u) != 0) return AGENT_MISALIGNED; /* the part is programmed 16 bits at a time */
  if (length == 0 || (length & 3u) != 0) return AGENT_BAD_LENGTH;
  const uint32_t room = sector->start + sector->size - offset;
  if (length > room) return AGENT_PAST_SECTOR;
  return AGENT_OK;
}
