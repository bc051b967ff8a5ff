#include "flashmode/flash_program.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <initializer_list>
#include <vector>

#include "base/bits.h"
#include "base/files.h"
#include "base/format.h"
#include "flashmode/flash_frame.h"
#include "output/progress.h"

namespace quillox {

namespace {

constexpr int kRowFrameBits = 132;
constexpr int kPageIdleClocks = 3000;
// Read-back rows scanned before the host waits for their captures: enough to
// keep a remote link busy, few enough that their answers stay in the socket
// buffers.
constexpr std::size_t kRowsInFlight = 240;

}  // namespace

Status flash_program(Tap& tap, std::span<const std::uint8_t> image, const StopSignalScope* stop) {
  if (image.empty()) return command_error("");
  FrameBuffer frame{};
  tap.out().trace_printf("\n-->starting to write flash...\n");
  scan_frame(tap, frame, 4, {0x08});
  scan_frame(tap, frame, 40, {0x00, 0x00, 0x00, 0x00, 0xCC});
  scan_frame(tap, frame, 22, {0x00, 0x70, 0x04});
  frame.fill(0);
  frame[15] = 0xB8;
  frame[16] = 0x04;
  tap.write_dr(frame.data(), 132);
  scan_frame(tap, frame, 21, {0x00, 0x00, 0x04});

  Progress progress(tap.out(), "Programming flash",
                    std::min<std::size_t>(image.size(), std::size_t{FLASH_PROGRAM_PAGES} * FLASH_PAGE_BYTES));
  const std::size_t to_program =
      std::min<std::size_t>(image.size(), std::size_t{FLASH_PROGRAM_PAGES} * FLASH_PAGE_BYTES);
  std::size_t next = 0;
  bool stopped = false;
  for (int page = 0; page < FLASH_PROGRAM_PAGES && next < image.size(); ++page) {
    if (tap.link_failed()) return adapter_error("");
    tap.out().trace_printf("\n...programming page %d, ", static_cast<std::uint32_t>(page));
    tap.out().trace_printf(" %d bytes left\n", static_cast<std::uint32_t>(image.size() - next));
    for (int row = 0; row < FLASH_PAGE_ROWS && next < image.size(); ++row) {
      // A short last row is completed with 0xFF, the erased state.
      frame.fill(0xFF);
      const std::size_t count = std::min<std::size_t>(FLASH_ROW_BYTES, image.size() - next);
      for (std::size_t j = 0; j < count; ++j) frame[15 - j] = reverse_byte_bits(image[next + j]);
      next += count;
      frame[16] = 0x02;
      tap.write_dr(frame.data(), kRowFrameBits);
      tap.clock(0);
      progress.update(next);
    }
    tap.out().trace_printf("-->wating for 3000 TCK cycle in Idle...\n");
    for (int i = 0; i < kPageIdleClocks; ++i) tap.clock(0);
    // A stop request ends the programming after this page, as the last page would.
    stopped = stop != nullptr && stop->requested() && next < to_program;
    if (page == FLASH_PROGRAM_PAGES - 1 || next == image.size() || stopped) {
      tap.out().trace_printf("-->leaving writing mode, len = %d..\n", static_cast<std::uint32_t>(image.size() - next));
      scan_frame(tap, frame, 4, {0x0C});
    } else {
      scan_frame(tap, frame, 4, {0x02});
    }
    if (stopped) break;
  }

  scan_frame(tap, frame, 22, {0x00, 0x50, 0x20});
  scan_frame(tap, frame, 40, {0x00, 0x00, 0x00, 0x00, 0x00});
  if (stopped) {
    return command_error(
        format_text("KIVOFLASH stopped by %s: %lu of %lu bytes programmed (whole pages from 0); "
                    "the rest of the flash is left erased",
                    stop->signal_name(), static_cast<unsigned long>(next), static_cast<unsigned long>(to_program)));
  }
  return {};
}

Status flash_read_back(Tap& tap, const StopSignalScope* stop) {
  FrameBuffer frame{};
  tap.out().trace_printf("\n-->Reading flash...\n");
  scan_frame(tap, frame, 4, {0x04});
  scan_frame(tap, frame, 20, {0x00, 0x00, 0x08});
  scan_frame(tap, frame, 40, {0x00, 0x00, 0x00, 0x00, 0x2C});
  scan_frame(tap, frame, 4, {0x02});

  Status result;
  {
    // The rows go to a temporary file that becomes "bin" only when every row
    // was read and stored: a failed read-back leaves an earlier dump as it was.
    ReplacingFile dump;
    if (dump.open(FLASH_DUMP_FILE) != 0) {
      result =
          command_error(format_text("Cannot create the dump file \"%s\"; the flash was not read", FLASH_DUMP_FILE));
    } else {
      // The read frame: zeros with frame bit 129 set.
      frame.fill(0);
      frame[16] = 0x02;
      FrameBuffer captured{};
      std::array<std::uint8_t, FLASH_ROW_BYTES> row{};
      Progress progress(tap.out(), "Reading flash", std::uint64_t{FLASH_READ_ROWS} * FLASH_ROW_BYTES);
      std::vector<CaptureTicket> rows_in_flight;
      rows_in_flight.reserve(kRowsInFlight);
      bool link_lost = false;
      for (int r = 0; r < FLASH_READ_ROWS && result; ++r) {
        progress.update(static_cast<std::uint64_t>(r) * FLASH_ROW_BYTES);
        rows_in_flight.push_back(tap.scan_dr_deferred(frame.data(), kRowFrameBits));
        tap.clock(0);
        if (rows_in_flight.size() < kRowsInFlight && r + 1 < FLASH_READ_ROWS) continue;
        for (CaptureTicket ticket : rows_in_flight) {
          if (!tap.take(ticket, captured.data())) link_lost = true;  // the link's backend said so
          // Back into the row order of a programming image; bits 128-131 are dropped.
          for (std::size_t j = 0; j < row.size(); ++j) row[j] = reverse_byte_bits(captured[15 - j]);
          if (!link_lost) std::fwrite(row.data(), 1, row.size(), dump.get());
        }
        rows_in_flight.clear();
        if (link_lost) {
          result = adapter_error("");
        } else if (stop != nullptr && stop->requested() && r + 1 < FLASH_READ_ROWS) {
          result = command_error(format_text("KIVOFLASH -r stopped by %s after %d of %d rows; \"%s\" not written",
                                             stop->signal_name(), r + 1, FLASH_READ_ROWS, FLASH_DUMP_FILE));
        }
      }
      // Only a whole read-back becomes "bin"; a failed one leaves an earlier dump as it was.
      if (result && dump.commit() != 0) {
        result = command_error(format_text("Failed to write the dump file \"%s\"", FLASH_DUMP_FILE));
      }
    }
  }

  // Closes the read set-up, also when no row could be stored.
  scan_frame(tap, frame, 40, {0x00, 0x00, 0x00, 0x00, 0x00});
  return result;
}

}  // namespace quillox
