#ifndef QUILLOX_BOARD_BOARD_FILE_H
#define QUILLOX_BOARD_BOARD_FILE_H

// Board files: TOML, checked whole before anything is opened. A fault is one
// usage error naming the file, the line and the key:
//   boards/my.toml:12: region.start: overlaps region "ram" (0x40000000-0x40007FFF)
//
// The format (every number may be written in hex, 0x...):
//   name, description          strings; the name defaults to the file's stem
//   [jtag] max_tck_khz         the TCK rate limit, 0 for none
//   [[jtag.tap]]               one per TAP, TDI to TDO: name, ir_length,
//                              idcode (a number or a list), ir_capture,
//                              ir_capture_mask, arm7tdmi (exactly one true)
//   [[region]]                 name, start, size, kind ("ram" "rom" "flash" "io")
//   [[flash]]                  name, base, size, driver, sectors ([[size, count], ...])
//                              and the driver's parameters: lpc2000_iap takes
//                              core_clock_khz and iap_entry, at91sam7_efc
//                              core_clock_khz and controller
//   [work_area]                address, size, backup
//   [reset]                    srst, trst, srst_pulls_trst, srst_pulse_ms,
//                              srst_delay_ms, trst_pulse_ms, trst_delay_ms,
//                              connect_under_reset

#include <string>
#include <string_view>

#include "base/result.h"
#include "board/board.h"

namespace quillox {

// Checks `text` as the board file `path` (the path only names it in messages).
Expected<Board> parse_board_file(std::string_view text, const std::string& path);

// Reads and checks the board file at `path`.
Expected<Board> read_board_file(const std::string& path);

}  // namespace quillox

#endif
