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

}  // namespace quillox

#endif
