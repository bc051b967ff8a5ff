#ifndef QUILLOX_TESTS_FLASHMODE_FLASH_CHIP_FAKE_H
#define QUILLOX_TESTS_FLASHMODE_FLASH_CHIP_FAKE_H

// A TAP device that records every data-register scan with the scan chain it went
// to and the idle clocks in Run-Test/Idle before it, so the flash-mode sequences
// can be checked frame for frame. Chain 13 captures can be scripted for read-back.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/fake_tap.h"

namespace quillox {

struct ChipFrame {
  int instruction;  // the instruction that selected the data register
  int chain;        // the chain behind INTEST, -1 for other instructions
  ScanBits bits;    // shifted in, bit 0 first
  int idle_before;  // Run-Test/Idle clocks since the scan before
};

class FlashChip final : public TapDevice {
 public:
  ScanBits capture_dr(int instruction) override;
  void update_dr(int instruction, const ScanBits& shifted_in) override;
  void run_test_idle_clock() override { ++idle_since_update; }

  std::vector<ChipFrame> frames;
  int idle_since_update = 0;
  // What a chain-13 scan captures, given how many chain-13 scans came before it
  // (unset: a one-bit register holding 0).
  std::function<ScanBits(int chain13_index)> chain13_capture;

 private:
  int scan_n_chain_ = -1;
  int chain13_scans_ = 0;
};

// The frames that went to one chain, in order.
std::vector<ChipFrame> frames_on_chain(const std::vector<ChipFrame>& frames, int chain);

// A frame's bits as buffer bytes in hexadecimal, byte 0 first ("F0 70 02"); a
// partial last byte holds the remaining bits in its low bits.
std::string frame_hex(const ScanBits& bits);
// The buffer bytes of a frame.
std::vector<std::uint8_t> frame_bytes(const ScanBits& bits);
// Frame bits that are 1.
std::vector<int> frame_ones(const ScanBits& bits);
// A frame of `nbits` bits from buffer bytes.
ScanBits frame_of(const std::vector<std::uint8_t>& bytes, int nbits);

}  // namespace quillox

#endif
