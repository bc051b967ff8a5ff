#include "flashmode/flash_erase.h"

#include <array>
#include <cstdint>
#include <initializer_list>

#include "flashmode/flash_frame.h"
#include "flashmode/flash_mode.h"

namespace quillox {

namespace {

constexpr int kSectors = 8;
constexpr int kEraseIdleClocks = 3000;

// The 132-bit set-up frame: zeros up to the last two bytes.
void scan_setup(Tap& tap, FrameBuffer& frame, std::uint8_t byte15, std::uint8_t byte16) {
  frame.fill(0);
  frame[15] = byte15;
  frame[16] = byte16;
  tap.write_dr(frame.data(), 132);
}

// The 19-bit sector address: the sector number most significant bit first in
// frame bits 0-3, frame bits 17 and 18 set.
void scan_sector_address(Tap& tap, FrameBuffer& frame, int sector) {
  scan_frame(tap, frame, 19, {reverse_nibble_bits(static_cast<std::uint8_t>(sector)), 0x00, 0x06});
}

}  // namespace

int flash_unprotect(Tap& tap) {
  FrameBuffer frame{};
  tap.out().trace_printf("\n-->starting to unprotect flash...\n");
  scan_frame(tap, frame, 4, {0x02});
  scan_setup(tap, frame, 0x00, 0x04);
  for (int sector = 0; sector < kSectors; ++sector) {
    tap.out().trace_printf("send address, address to be sent: %d * 256K \n", static_cast<std::uint32_t>(sector));
    scan_sector_address(tap, frame, sector);
    // Frame bit 16 raised in the middle command and cleared again.
    scan_frame(tap, frame, 22, {0x80, 0x70, 0x30});
    scan_frame(tap, frame, 22, {0x80, 0x70, 0x31});
    scan_frame(tap, frame, 22, {0x80, 0x70, 0x30});
    scan_frame(tap, frame, 22, {0x00, 0x50, static_cast<std::uint8_t>(sector == kSectors - 1 ? 0x00 : 0x10)});
  }
  return 0;
}

int flash_erase(Tap& tap) {
  FrameBuffer frame{};
  tap.out().trace_printf("\n-->Erasing flash...\n");
  scan_frame(tap, frame, 4, {0x01});
  scan_setup(tap, frame, 0x8C, 0x04);
  for (int sector = 0; sector < kSectors; ++sector) {
    tap.out().trace_printf("-->sending address, address to be sent: %d * 256K \n", static_cast<std::uint32_t>(sector));
    scan_sector_address(tap, frame, sector);
    if (sector == kSectors - 1) break;  // the last sector is finished below
    scan_frame(tap, frame, 22, {0x80, 0x50, 0x30});
    scan_frame(tap, frame, 22, {0x80, 0x50, 0x31});
    scan_frame(tap, frame, 22, {0x80, 0x50, 0x10});
  }
  tap.out().trace_printf("-->now handle the last sector, sending last address, address to be sent: %d * 2K  \n",
                         static_cast<std::uint32_t>(kSectors));
  scan_frame(tap, frame, 22, {0x80, 0x40, 0x30});
  tap.out().trace_printf("-->wating for 3000 TCK cycle in Idle...\n");
  // One clock from Update-DR into Run-Test/Idle, then the erase time itself.
  tap.clock(0);
  for (int i = 0; i < kEraseIdleClocks; ++i) tap.clock(0);
  scan_frame(tap, frame, 22, {0x80, 0x50, 0x30});
  scan_frame(tap, frame, 22, {0x00, 0x50, 0x00});
  return 0;
}

}  // namespace quillox
