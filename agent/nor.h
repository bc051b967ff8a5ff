/* The board's 16-bit NOR flash driven with the JEDEC/AMD command set: unlock
 * cycles at word addresses 0x555 and 0x2AA, autoselect, CFI query, sector erase
 * and word program with DQ7/DQ6/DQ5 status. */
#ifndef QUILLOX_AGENT_NOR_H
#define QUILLOX_AGENT_NOR_H

#include <stdint.h>

#include "flash_geometry.h"

/* manufacturer << 16 | device, from autoselect. */
uint32_t nor_identify(void);

/* The sector holding byte `offset` of the flash, from the part's CFI query. */
uint32_t nor_find_sector(uint32_t offset, struct flash_sector *sector);

/* Erases the sector and checks that it reads 0xFFFF throughout. */
uint32_t nor_erase_sector(const struct flash_sector *sector);

/* Programs the 16-bit word at byte `offset` (even) of an erased sector and reads it back. */
uint32_t nor_program(uint32_t offset, uint16_t value);

/* nor_program for `count` 16-bit words from `data` on, from byte `offset` up;
 * stops at the first failure. */
uint32_t nor_program_run(uint32_t offset, const volatile uint16_t *data, uint32_t count);

/* The 16-bit word at byte `offset` (even), in read-array mode. */
uint16_t nor_read(uint32_t offset);

#endif
