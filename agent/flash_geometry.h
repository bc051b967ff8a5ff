/* The NOR flash's sectors as its CFI query describes them. Pure logic on the
 * query bytes (no bus access), so the host build can check it. */
#ifndef QUILLOX_AGENT_FLASH_GEOMETRY_H
#define QUILLOX_AGENT_FLASH_GEOMETRY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Returns the byte of the CFI query at a query offset (0x10 = 'Q'); for a 16-bit
 * part that is the low byte of the word at that word address. */
typedef uint8_t (*cfi_query_reader)(void *context, uint32_t query_offset);

struct flash_sector {
  uint32_t start; /* byte offset of the sector in the flash */
  uint32_t size;  /* bytes */
};

/* Finds the sector holding byte `offset` of the flash from the erase block
 * regions of the query (from the lowest address up; reversed for an AMD
 * command-set part whose primary table says top boot). Returns AGENT_OK,
 * AGENT_OUTSIDE_FLASH when offset is past the device size, or AGENT_NO_FLASH when
 * the query is missing or its regions do not add up to the device size. */
uint32_t cfi_find_sector(cfi_query_reader read, void *context, uint32_t offset, struct flash_sector *sector);

/* Checks an erase-and-write of `length` bytes from byte `offset`, within its
 * sector, before anything is erased. */
uint32_t check_write_request(uint32_t offset, uint32_t length, const struct flash_sector *sector);

#ifdef __cplusplus
}
#endif

#endif
