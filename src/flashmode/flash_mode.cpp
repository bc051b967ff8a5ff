#include "flashmode/flash_mode.h"

#include <array>

#include "base/bits.h"

namespace quillox {

namespace {

constexpr int kEntryChain = 12;
constexpr int kFlashChain = 13;
constexpr int kEntryBits = 512;
constexpr int kEntryIdleClocks = 120;
constexpr int kScanTestPasses = 1024;

}  // namespace

std::uint8_t reverse_nibble_bits(std::uint8_t value) { return static_cast<std::uint8_t>(bit_reverse(value, 4)); }

void reverse_word_bits(std::span<std::uint8_t, 4> bytes) {
  const std::array<std::uint8_t, 4> in{bytes[0], bytes[1], bytes[2], bytes[3]};
  for (std::size_t i = 0; i < 4; ++i) bytes[i] = reverse_byte_bits(in[3 - i]);
}

int enter_flash_mode(Tap& tap) {
  // The chip's mode frame: 512 bits, of which only frame bits 498, 507, 508 and
  // 510 are 1 (buffer bytes 62 and 63).
  std::array<std::uint8_t, kEntryBits / 8> frame{};
  frame[62] = 0x04;
  frame[63] = 0x58;
  tap.out().trace_printf("---------entering flash mode-----------\n");
  tap.select_chain(kEntryChain);
  tap.write_dr(frame.data(), kEntryBits);
  tap.out().trace_printf("-->wating for 120 TCK cycle in Idle...\n");
  // The first clock leaves Update-DR for Run-Test/Idle; the chip needs the rest there.
  for (int i = 0; i < kEntryIdleClocks; ++i) tap.clock(0);
  tap.select_chain(kFlashChain);
  frame[0] = 0x04;  // shift order 0, 0, 1, 0
  tap.write_dr(frame.data(), 4);
  tap.out().trace_printf("---------finish setting flash mode---------\n\n");
  return 0;
}

void flash_scan_test(Tap& tap) {
  std::array<std::uint8_t, 4> frame{};
  for (int i = 0; i < kScanTestPasses; ++i) {
    frame.fill(static_cast<std::uint8_t>(i));
    tap.out().trace_printf("\ni=%d ", static_cast<std::uint32_t>(i));
    reverse_word_bits(frame);
    tap.write_dr(frame.data(), 32);
  }
}

}  // namespace quillox
