#include "flashmode/kivoflash.h"

#include <array>
#include <vector>

#include "armdebug/ice.h"
#include "flashmode/flash_erase.h"
#include "flashmode/flash_program.h"
#include "frontend/output.h"
#include "jtag/adapter.h"
#include "jtag/tap.h"

namespace {

constexpr int kEntryChain = 12;
constexpr int kFlashChain = 13;
constexpr int kEntryBits = 512;
constexpr int kEntryIdleClocks = 120;
constexpr int kScanTestPasses = 1024;

}  // namespace

std::uint8_t reverse_byte_bits(std::uint8_t value) {
  std::uint8_t result = 0;
  for (int bit = 0; bit < 8; ++bit) {
    if ((value >> bit) & 1) result = static_cast<std::uint8_t>(result | (0x80u >> bit));
  }
  return result;
}

std::uint8_t reverse_nibble_bits(std::uint8_t value) {
  return static_cast<std::uint8_t>(reverse_byte_bits(static_cast<std::uint8_t>(value & 0x0F)) >> 4);
}

void reverse_word_bits(std::span<std::uint8_t, 4> bytes) {
  const std::array<std::uint8_t, 4> in{bytes[0], bytes[1], bytes[2], bytes[3]};
  for (std::size_t i = 0; i < 4; ++i) bytes[i] = reverse_byte_bits(in[3 - i]);
}

int enter_flash_mode() {
  // The chip's mode frame: 512 bits, of which only frame bits 498, 507, 508 and
  // 510 are 1 (buffer bytes 62 and 63).
  std::array<std::uint8_t, kEntryBits / 8> frame{};
  frame[62] = 0x04;
  frame[63] = 0x58;
  trace_printf("---------entering flash mode-----------\n");
  select_chain(kEntryChain);
  scan_dr(nullptr, frame.data(), kEntryBits);
  trace_printf("-->wating for 120 TCK cycle in Idle...\n");
  // The first clock leaves Update-DR for Run-Test/Idle; the chip needs the rest there.
  for (int i = 0; i < kEntryIdleClocks; ++i) tap_clock(0);
  select_chain(kFlashChain);
  frame[0] = 0x04;  // shift order 0, 0, 1, 0
  scan_dr(nullptr, frame.data(), 4);
  trace_printf("---------finish setting flash mode---------\n\n");
  return 0;
}

void flash_scan_test() {
  std::array<std::uint8_t, 4> frame{};
  for (int i = 0; i < kScanTestPasses; ++i) {
    frame.fill(static_cast<std::uint8_t>(i));
    trace_printf("\ni=%d ", static_cast<std::uint32_t>(i));
    reverse_word_bits(frame);
    scan_dr(nullptr, frame.data(), 32);
  }
}

int cmd_kivoflash(CommandArgs args, int& /*check_failed*/) {
  const bool one_word = args.size() == 1;
  if (one_word && args[0] == "-t") {
    flash_scan_test();
    return 0;
  }

  // The image is read before anything is sent: a missing or empty image must
  // leave the flash as it is, so no erase may happen before the read succeeds.
  const bool program = args.size() == 2 && args[0] == "-w";
  std::vector<std::uint8_t> image;
  if (program && flash_read_image(args[1], image) != 0) return -1;

  arm_debug_request();
  enter_flash_mode();
  flash_unprotect();

  int result = 0;
  if (one_word && args[0] == "-r") {
    result = flash_read_back();
  } else if (one_word && args[0] == "-e") {
    flash_erase();
  } else if (program) {
    flash_erase();
    result = flash_program(image);
  }
  return result;
}
