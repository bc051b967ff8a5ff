#include "commands/kivoflash.h"

#include <cstdint>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/stop_signals.h"
#include "commands/outcome.h"
#include "datafile/data_reader.h"
#include "datafile/file_location.h"
#include "flashmode/flash_erase.h"
#include "flashmode/flash_mode.h"
#include "flashmode/flash_program.h"

namespace quillox {

namespace {

constexpr const char* kUsage = "Usage: KIVOFLASH -t | -r | -e | -w file";

Status kivoflash(CommandContext& context, CommandArgs args) {
  Tap& tap = context.tap();
  const bool one_word = args.size() == 1;
  const bool program = args.size() == 2 && args[0] == "-w";
  const bool read_back = one_word && args[0] == "-r";
  const bool erase = one_word && args[0] == "-e";
  if (one_word && args[0] == "-t") {
    flash_scan_test(tap);
    return {};
  }
  // Any other form used to enter flash mode and unprotect the flash, then do
  // nothing, and say nothing: a mistyped option must not look like success.
  if (!program && !read_back && !erase) {
    if (args.empty()) return usage_error(format_text("KIVOFLASH needs an option. %s", kUsage));
    if (args[0] == "-w" && args.size() == 1) return usage_error(format_text("KIVOFLASH -w needs a file. %s", kUsage));
    const std::string& option = args[0];
    if (option != "-t" && option != "-r" && option != "-e" && option != "-w") {
      return usage_error(format_text("KIVOFLASH: unknown option \"%s\". %s", option.c_str(), kUsage));
    }
    const std::string& extra = args[option == "-w" ? 2 : 1];
    return usage_error(format_text("KIVOFLASH %s: extra argument \"%s\". %s", option.c_str(), extra.c_str(), kUsage));
  }

  // The chip tells its flash-programming frames apart by their width, the TCK
  // cycles spent in Shift-DR; every TCK reaches every TAP of a chain, so the
  // BYPASS bits of the others would widen each frame past recognition.
  if (!tap.position().alone()) {
    return command_error(
        "KIVOFLASH needs the ARM7TDMI alone on the chain: the other TAPs' BYPASS bits would widen "
        "its flash-programming frames; nothing written");
  }

  // The image is read before anything is sent: a missing or empty image must
  // leave the flash as it is, so no erase may happen before the read succeeds.
  std::vector<std::uint8_t> image;
  constexpr std::size_t kFlashBytes = std::size_t{FLASH_PROGRAM_PAGES} * FLASH_PAGE_BYTES;
  if (program) {
    // HEX and ELF data belongs at its addresses: the internal flash is seen at 0.
    Expected<std::vector<std::uint8_t>> placed = load_placed_image(args[1], 0, kFlashBytes, 0xFF);
    if (!placed) return placed.take_error();
    image = std::move(*placed);
    const int loaded = !image.empty() ? static_cast<int>(image.size()) : load_file(args[1], image, kFlashBytes);
    // An image the flash cannot hold is refused whole, not cut to fit.
    if (loaded == LOAD_FILE_TOO_LARGE) {
      return command_error(format_text("Image %s is larger than the flash (%lu bytes); nothing written",
                                       args[1].c_str(), static_cast<unsigned long>(kFlashBytes)));
    }
    if (loaded <= 0) return command_error(format_text("Failed to read %s", args[1].c_str()));
  }

  // Ctrl-C is looked at between pages and rows, never inside a frame sequence.
  const StopSignalScope stop;
  context.core().debug_request();
  enter_flash_mode(tap);
  flash_unprotect(tap);

  Status result;
  if (read_back) {
    result = flash_read_back(tap, &stop);
  } else if (erase) {
    flash_erase(tap);
  } else {
    flash_erase(tap);
    if (stop.requested()) {
      result =
          command_error(format_text("KIVOFLASH stopped by %s after the erase; nothing programmed", stop.signal_name()));
    } else {
      result = flash_program(tap, image, &stop);
    }
  }
  // The core would otherwise stop again at once after every reset.
  context.core().clear_debug_request();
  return result;
}

}  // namespace

Status cmd_kivoflash(CommandContext& context, CommandArgs args) { return kivoflash(context, args); }

}  // namespace quillox
