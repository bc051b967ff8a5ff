#include "nor.h"

#include "protocol.h"

/* Word (16-bit) addresses of the unlock cycles and commands. */
#define UNLOCK1 0x555u
#define UNLOCK2 0x2AAu
#define CFI_ENTRY 0x55u

#define CMD_RESET 0xF0u
#define CMD_AUTOSELECT 0x90u
#define CMD_CFI_QUERY 0x98u
#define CMD_PROGRAM 0xA0u
#define CMD_ERASE_SETUP 0x80u
#define CMD_SECTOR_ERASE 0x30u

#define DQ7 0x80u /* data polling: the complement of the data's bit 7 while busy */
#define DQ6 0x40u /* toggles on every read while busy */
#define DQ5 0x20u /* the part's own time limit was exceeded */

/* The agent's own bound on status reads, in case the part never answers. A
 * word program takes microseconds and a sector erase up to seconds; the bounds
 * are generous for a core of tens of MHz and only stop an agent that would
 * otherwise hang. */
#define PROGRAM_POLLS 0x10000u
#define ERASE_POLLS 0x4000000u

static volatile uint16_t *word_at(uint32_t word_address) {
  return (volatile uint16_t *)(AGENT_FLASH_BUS_ADDRESS + 2u * word_address);
}

static void write_word(uint32_t word_address, uint16_t value) { *word_at(word_address) = value; }

static void unlock(void) {
  write_word(UNLOCK1, 0xAA);
  write_word(UNLOCK2, 0x55);
}

static void reset(void) { write_word(0, CMD_RESET); }

uint16_t nor_read(uint32_t offset) { return *word_at(offset / 2u); }

/* Every exchange starts from read-array mode, whatever an exchange cut short
 * (the agent started again part way) left the part in. */
uint32_t nor_identify(void) {
  reset();
  unlock();
  write_word(UNLOCK1, CMD_AUTOSELECT);
  const uint32_t manufacturer = *word_at(0);
  const uint32_t device = *word_at(1);
  reset();
  return (manufacturer & 0xFFFFu) << 16 | (device & 0xFFFFu);
}

static uint8_t read_query(void *context, uint32_t query_offset) {
  (void)context;
  return (uint8_t)*word_at(query_offset);
}

uint32_t nor_find_sector(uint32_t offset, struct flash_sector *sector) {
  reset();
  write_word(CFI_ENTRY, CMD_CFI_QUERY);
  const uint32_t status = cfi_find_sector(read_query, 0, offset, sector);
  reset();
  return status;
}

/* Toggle-bit wait used for erase: DQ6 stops toggling when the operation ends.
 * DQ5 set while still toggling means the part gave up; it then wants a reset. */
static int wait_toggle(uint32_t word_address, uint32_t polls) {
  uint16_t previous = *word_at(word_address);
  for (uint32_t i = 0; i < polls; ++i) {
    const uint16_t now = *word_at(word_address);
    if (((now ^ previous) & DQ6) == 0) return 1;
    if ((now & DQ5) != 0) {
      previous = *word_at(word_address);
      const uint16_t again = *word_at(word_address);
      if (((again ^ previous) & DQ6) == 0) return 1;
      break;
    }
    previous = now;
  }
  reset();
  return 0;
}

/* Data polling used for program: DQ7 reads as the data's bit 7 once the word is
 * written. DQ5 set first means the part gave up, unless DQ7 turned just then. */
static int wait_data(uint32_t word_address, uint16_t value, uint32_t polls) {
  for (uint32_t i = 0; i < polls; ++i) {
    const uint16_t now = *word_at(word_address);
    if (((now ^ value) & DQ7) == 0) return 1;
    if ((now & DQ5) != 0) {
      if (((*word_at(word_address) ^ value) & DQ7) == 0) return 1;
      break;
    }
  }
  reset();
  return 0;
}

uint32_t nor_erase_sector(const struct flash_sector *sector) {
  const uint32_t first = sector->start / 2u;
  unlock();
  write_word(UNLOCK1, CMD_ERASE_SETUP);
  unlock();
  write_word(first, CMD_SECTOR_ERASE);
  if (!wait_toggle(first, ERASE_POLLS)) return AGENT_ERASE_TIMEOUT;
  /* Two 16-bit words a read: a sector starts and ends on a multiple of 4. */
  const volatile uint32_t *pair = (const volatile uint32_t *)(AGENT_FLASH_BUS_ADDRESS + sector->start);
  for (uint32_t k = 0; k < sector->size / 4u; ++k) {
    if (pair[k] != 0xFFFFFFFFu) return AGENT_ERASE_VERIFY;
  }
  return AGENT_OK;
}

/* The program loop of a block: nor_program for each word, with the unlock
 * addresses held in registers across the run, since these few instructions per
 * word are most of the time a block takes. */
uint32_t nor_program_run(uint32_t offset, const volatile uint16_t *data, uint32_t count) {
  volatile uint16_t *const unlock1 = word_at(UNLOCK1);
  volatile uint16_t *const unlock2 = word_at(UNLOCK2);
  volatile uint16_t *at = word_at(offset / 2u);
  for (; count != 0; --count, ++at, ++data) {
    const uint16_t value = *data;
    if (value != 0xFFFFu) { /* an erased word already holds it */
      *unlock1 = 0xAA;
      *unlock2 = 0x55;
      *unlock1 = CMD_PROGRAM;
      *at = value;
      uint32_t polls = PROGRAM_POLLS;
      for (;;) {
        const uint16_t now = *at;
        if (((now ^ value) & DQ7) == 0) break;
        if ((now & DQ5) != 0 && ((*at ^ value) & DQ7) == 0) break;
        if ((now & DQ5) != 0 || --polls == 0) {
          reset();
          return AGENT_PROGRAM_TIMEOUT;
        }
      }
    }
    if (*at != value) return AGENT_PROGRAM_VERIFY;
  }
  return AGENT_OK;
}

uint32_t nor_program(uint32_t offset, uint16_t value) {
  const uint32_t address = offset / 2u;
  if (value != 0xFFFFu) { /* an erased word already holds it */
    unlock();
    write_word(UNLOCK1, CMD_PROGRAM);
    write_word(address, value);
    if (!wait_data(address, value, PROGRAM_POLLS)) return AGENT_PROGRAM_TIMEOUT;
  }
  return *word_at(address) == value ? AGENT_OK : AGENT_PROGRAM_VERIFY;
}
