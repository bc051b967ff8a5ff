#ifndef QUILLOX_FLASHMODE_FLASH_PROGRAM_H
#define QUILLOX_FLASHMODE_FLASH_PROGRAM_H

// Programming and read-back of the flash on chain 13, in rows of 16 bytes.
//
// Row frame (132 bits): buffer byte 15-j holds the row's byte j bit-reversed, so
// frame bits 0-127 carry the row as a 128-bit little-endian number most
// significant bit first; buffer byte 16 is 0x02.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/stop_signals.h"
#include "tap/tap.h"

namespace quillox {

// Bytes in a row, rows in a page, and how much of the flash the operations walk.
constexpr int FLASH_ROW_BYTES = 16;
constexpr int FLASH_PAGE_ROWS = 16;
constexpr int FLASH_PAGE_BYTES = FLASH_ROW_BYTES * FLASH_PAGE_ROWS;
constexpr int FLASH_PROGRAM_PAGES = 1024;
constexpr int FLASH_READ_ROWS = 16368;

// The dump file written by read-back, in the working directory.
inline constexpr const char* FLASH_DUMP_FILE = "bin";

// Sends an image to the flash: the set-up frames, then pages of up to 16 rows,
// each page followed by 3000 idle clocks, at most 1024 pages (262,144 bytes; the
// rest is ignored), then the closing frames. An empty image sends nothing and
// is refused. A stop request (`stop`, when given) is looked at after each page:
// the page in progress is finished, writing mode is left and the closing frames
// are sent as after the last page, and the Error says how much was programmed.
Status flash_program(Tap& tap, std::span<const std::uint8_t> image, const StopSignalScope* stop = nullptr);

// Reads 16,368 rows of the flash into "bin" (binary). The rows are written to a
// temporary file beside it, which replaces "bin" only when all of them were
// stored. Fails when the file cannot be created (then no row frame is sent),
// cannot be written completely, the link is lost (said by its backend), or a
// stop request came (looked at between batches of rows); an earlier "bin" is
// then left as it was. The closing frame is sent on every path.
Status flash_read_back(Tap& tap, const StopSignalScope* stop = nullptr);

// Pages chosen by number (page p holds flash bytes 256p to 256p+255), for a
// caller that writes only what differs. The 40-bit start frame of a program or
// a read carries the address of its first row, so a series of pages can start
// anywhere in the flash.

// Reads whole pages from `first_page` on into `into` (a multiple of 256 bytes):
// the read set-up, one row frame per row, the closing frame. Fails on a lost
// link or a stop request (looked at between batches of rows); the closing
// frame is sent on every path.
Status flash_read_pages(Tap& tap, int first_page, std::span<std::uint8_t> into, const StopSignalScope* stop = nullptr);

// Programs whole pages from `first_page` on with `pages` (a multiple of 256
// bytes), with the frames of flash_program (set-up, 16 rows and the idle time
// per page, closing frames) but the first page's address in the start frame.
// The flash only clears bits when it programs: the pages must be erased, or
// need only bits from 1 to 0. `pages_done` counts the pages sent whole. A
// stop request is looked at after each page and ends the series there, as
// the last page would; a lost link ends it before the next page.
Status flash_program_pages(Tap& tap, int first_page, std::span<const std::uint8_t> pages, const StopSignalScope* stop,
                           int& pages_done);

}  // namespace quillox

#endif
