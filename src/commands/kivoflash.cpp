#include "commands/kivoflash.h"

#include <cstdint>
#include <string>
#include <vector>

#include "datafile/data_reader.h"
#include "datafile/file_location.h"
#include "flashmode/flash_erase.h"
#include "flashmode/flash_mode.h"
#include "flashmode/flash_program.h"

namespace quillox {

int cmd_kivoflash(CommandContext& context, CommandArgs args) {
  Tap& tap = context.tap();
  const bool one_word = args.size() == 1;
  if (one_word && args[0] == "-t") {
    flash_scan_test(tap);
    return 0;
  }

  // The image is read before anything is sent: a missing or empty image must
  // leave the flash as it is, so no erase may happen before the read succeeds.
  const bool program = args.size() == 2 && args[0] == "-w";
  std::vector<std::uint8_t> image;
  constexpr std::size_t kFlashBytes = std::size_t{FLASH_PROGRAM_PAGES} * FLASH_PAGE_BYTES;
  if (program) {
    // HEX and ELF data belongs at its addresses: the internal flash is seen at 0.
    Expected<std::vector<std::uint8_t>> placed = load_placed_image(args[1], 0, kFlashBytes, 0xFF);
    if (!placed) {
      context.out().message("%s\n", placed.error().message.c_str());
      return -1;
    }
    image = std::move(*placed);
    const int loaded = !image.empty() ? static_cast<int>(image.size()) : load_file(args[1], image, kFlashBytes);
    // An image the flash cannot hold is refused whole, not cut to fit.
    if (loaded == LOAD_FILE_TOO_LARGE) {
      context.out().message("Image %s is larger than the flash (%lu bytes); nothing written\n", args[1].c_str(),
                            static_cast<unsigned long>(kFlashBytes));
      return -1;
    }
    if (loaded <= 0) {
      context.out().message("Failed to read %s\n", args[1].c_str());
      return -1;
    }
  }

  context.core().debug_request();
  enter_flash_mode(tap);
  flash_unprotect(tap);

  int result = 0;
  if (one_word && args[0] == "-r") {
    result = flash_read_back(tap);
  } else if (one_word && args[0] == "-e") {
    flash_erase(tap);
  } else if (program) {
    flash_erase(tap);
    result = flash_program(tap, image);
  }
  return result;
}

}  // namespace quillox
