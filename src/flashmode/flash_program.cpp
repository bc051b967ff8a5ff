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
#include "flashmode/flash_mode.h"
#include "output/progress.h"

namespace quillox {

namespace {

constexpr int kRowFrameBits = 132;
constexpr int kPageIdleClocks = 3000;
// Read-back rows scanned before the host waits for their captures: enough to
// keep a remote link busy, few enough that their answers stay in the socket
// buffers.
constexpr std::size_t kRowsInFlight = 240;
// The command bytes of the 40-bit start frame (bits 32-39, most significant
// bit first) that open the rows of a program or a read.
constexpr std::uint8_t kProgramStartCommand = 0xCC;
constexpr std::uint8_t kReadStartCommand = 0x2C;

// The 40-bit start frame: the flash address of the first row in bits 0-31,
// most significant bit first, then the operation's command byte.
void scan_start_frame(Tap& tap, FrameBuffer& frame, std::uint32_t address, std::uint8_t command) {
  std::array<std::uint8_t, 4> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(address >> (8 * i));
  reverse_word_bits(bytes);
  scan_frame(tap, frame, 40, {bytes[0], bytes[1], bytes[2], bytes[3], command});
}

// How a series of page or row frames ended.
struct RowsSent {
  std::size_t bytes = 0;  // of the image, in whole rows, sent
  bool stopped = false;   // a stop request ended it after a page
  bool link_lost = false;
};

// Programming from flash page `first_page` on: the set-up frames, pages of up to
// 16 rows of `image` (at most up to the last page of the flash, `image` past it
// left over), each page followed by the idle time, writing mode left after the
// last page sent, then the closing frames. The link is looked at before each
// page: a lost one ends it at once.
RowsSent send_program(Tap& tap, int first_page, std::span<const std::uint8_t> image, const StopSignalScope* stop) {
  RowsSent sent;
  FrameBuffer frame{};
  tap.out().trace_printf("\n-->starting to write flash...\n");
  scan_frame(tap, frame, 4, {0x08});
  scan_start_frame(tap, frame, static_cast<std::uint32_t>(first_page) * FLASH_PAGE_BYTES, kProgramStartCommand);
  scan_frame(tap, frame, 22, {0x00, 0x70, 0x04});
  frame.fill(0);
  frame[15] = 0xB8;
  frame[16] = 0x04;
  tap.write_dr(frame.data(), 132);
  scan_frame(tap, frame, 21, {0x00, 0x00, 0x04});

  const std::size_t to_program = std::min<std::size_t>(
      image.size(), std::size_t(FLASH_PROGRAM_PAGES - std::min(first_page, FLASH_PROGRAM_PAGES)) * FLASH_PAGE_BYTES);
  Progress progress(tap.out(), "Programming flash", to_program);
  std::size_t& next = sent.bytes;
  for (int page = first_page; page < FLASH_PROGRAM_PAGES && next < image.size(); ++page) {
    if (tap.link_failed()) {
      sent.link_lost = true;
      return sent;
    }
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
    sent.stopped = stop != nullptr && stop->requested() && next < to_program;
    if (page == FLASH_PROGRAM_PAGES - 1 || next == image.size() || sent.stopped) {
      tap.out().trace_printf("-->leaving writing mode, len = %d..\n", static_cast<std::uint32_t>(image.size() - next));
      scan_frame(tap, frame, 4, {0x0C});
    } else {
      scan_frame(tap, frame, 4, {0x02});
    }
    if (sent.stopped) break;
  }

  scan_frame(tap, frame, 22, {0x00, 0x50, 0x20});
  scan_frame(tap, frame, 40, {0x00, 0x00, 0x00, 0x00, 0x00});
  return sent;
}

// The frames that open the rows of a read at flash address `address`.
void open_read(Tap& tap, FrameBuffer& frame, std::uint32_t address) {
  tap.out().trace_printf("\n-->Reading flash...\n");
  scan_frame(tap, frame, 4, {0x04});
  scan_frame(tap, frame, 20, {0x00, 0x00, 0x08});
  scan_start_frame(tap, frame, address, kReadStartCommand);
  scan_frame(tap, frame, 4, {0x02});
}

// The frame that closes a read, also when no row was read.
void close_read(Tap& tap, FrameBuffer& frame) { scan_frame(tap, frame, 40, {0x00, 0x00, 0x00, 0x00, 0x00}); }

// The row frames of a read opened by open_read: fills `into` (whole rows) in the
// row order of a programming image. A stop request is looked at between batches
// of rows; `sent.bytes` counts the rows stored.
RowsSent read_rows(Tap& tap, FrameBuffer& frame, std::span<std::uint8_t> into, const StopSignalScope* stop) {
  RowsSent read;
  const std::size_t rows = into.size() / FLASH_ROW_BYTES;
  // The read frame: zeros with frame bit 129 set.
  frame.fill(0);
  frame[16] = 0x02;
  FrameBuffer captured{};
  Progress progress(tap.out(), "Reading flash", into.size());
  std::vector<CaptureTicket> rows_in_flight;
  rows_in_flight.reserve(kRowsInFlight);
  for (std::size_t r = 0; r < rows; ++r) {
    progress.update(r * FLASH_ROW_BYTES);
    rows_in_flight.push_back(tap.scan_dr_deferred(frame.data(), kRowFrameBits));
    tap.clock(0);
    if (rows_in_flight.size() < kRowsInFlight && r + 1 < rows) continue;
    for (CaptureTicket ticket : rows_in_flight) {
      if (!tap.take(ticket, captured.data())) read.link_lost = true;  // the link's backend said so
      if (read.link_lost) continue;
      // Back into the row order of a programming image; bits 128-131 are dropped.
      std::uint8_t* row = into.data() + read.bytes;
      for (std::size_t j = 0; j < FLASH_ROW_BYTES; ++j) row[j] = reverse_byte_bits(captured[15 - j]);
      read.bytes += FLASH_ROW_BYTES;
    }
    rows_in_flight.clear();
    if (read.link_lost) return read;
    if (stop != nullptr && stop->requested() && r + 1 < rows) {
      read.stopped = true;
      return read;
    }
  }
  return read;
}

}  // namespace

Status flash_program(Tap& tap, std::span<const std::uint8_t> image, const StopSignalScope* stop) {
  if (image.empty()) return command_error("");
  const RowsSent sent = send_program(tap, 0, image, stop);
  if (sent.link_lost) return adapter_error("");
  if (sent.stopped) {
    const std::size_t to_program =
        std::min<std::size_t>(image.size(), std::size_t{FLASH_PROGRAM_PAGES} * FLASH_PAGE_BYTES);
    return command_error(format_text(
        "KIVOFLASH stopped by %s: %lu of %lu bytes programmed (whole pages from 0); "
        "the rest of the flash is left erased",
        stop->signal_name(), static_cast<unsigned long>(sent.bytes), static_cast<unsigned long>(to_program)));
  }
  return {};
}

Status flash_program_pages(Tap& tap, int first_page, std::span<const std::uint8_t> pages, const StopSignalScope* stop,
                           int& pages_done) {
  pages_done = 0;
  const std::size_t page_count = pages.size() / FLASH_PAGE_BYTES;
  if (first_page < 0 || pages.size() % FLASH_PAGE_BYTES != 0 ||
      static_cast<std::size_t>(first_page) + page_count > std::size_t{FLASH_PROGRAM_PAGES}) {
    return command_error(format_text("pages %d and on are not whole pages of the flash", first_page));
  }
  if (page_count == 0) return {};
  const RowsSent sent = send_program(tap, first_page, pages, stop);
  pages_done = static_cast<int>(sent.bytes / FLASH_PAGE_BYTES);
  if (sent.link_lost) return adapter_error("the link to the adapter was lost");
  if (sent.stopped) return command_error(format_text("stopped by %s", stop->signal_name()));
  return {};
}

Status flash_read_pages(Tap& tap, int first_page, std::span<std::uint8_t> into, const StopSignalScope* stop) {
  const std::size_t page_count = into.size() / FLASH_PAGE_BYTES;
  if (first_page < 0 || into.size() % FLASH_PAGE_BYTES != 0 ||
      static_cast<std::size_t>(first_page) + page_count > std::size_t{FLASH_PROGRAM_PAGES}) {
    return command_error(format_text("pages %d and on are not whole pages of the flash", first_page));
  }
  if (page_count == 0) return {};
  FrameBuffer frame{};
  open_read(tap, frame, static_cast<std::uint32_t>(first_page) * FLASH_PAGE_BYTES);
  const RowsSent read = read_rows(tap, frame, into, stop);
  close_read(tap, frame);
  if (read.link_lost) return adapter_error("the link to the adapter was lost");
  if (read.stopped) return command_error(format_text("stopped by %s", stop->signal_name()));
  return {};
}

Status flash_read_back(Tap& tap, const StopSignalScope* stop) {
  FrameBuffer frame{};
  open_read(tap, frame, 0);

  Status result;
  {
    // The rows go to a temporary file that becomes "bin" only when every row
    // was read and stored: a failed read-back leaves an earlier dump as it was.
    ReplacingFile dump;
    if (dump.open(FLASH_DUMP_FILE) != 0) {
      result =
          command_error(format_text("Cannot create the dump file \"%s\"; the flash was not read", FLASH_DUMP_FILE));
    } else {
      std::vector<std::uint8_t> rows(std::size_t{FLASH_READ_ROWS} * FLASH_ROW_BYTES);
      const RowsSent read = read_rows(tap, frame, rows, stop);
      if (read.link_lost) {
        result = adapter_error("");
      } else if (read.stopped) {
        result = command_error(format_text("KIVOFLASH -r stopped by %s after %d of %d rows; \"%s\" not written",
                                           stop->signal_name(), static_cast<int>(read.bytes / FLASH_ROW_BYTES),
                                           FLASH_READ_ROWS, FLASH_DUMP_FILE));
      } else if (std::fwrite(rows.data(), 1, rows.size(), dump.get()) != rows.size() || dump.commit() != 0) {
        // Only a whole read-back becomes "bin"; a failed one leaves an earlier dump as it was.
        result = command_error(format_text("Failed to write the dump file \"%s\"", FLASH_DUMP_FILE));
      }
    }
  }

  close_read(tap, frame);
  return result;
}

}  // namespace quillox
