#include "flash_chip_fake.h"

#include <cstdio>

namespace quillox {

namespace {

constexpr int kScanN = 0x2;
constexpr int kIntest = 0xC;

}  // namespace

ScanBits FlashChip::capture_dr(int instruction) {
  if (instruction == kIntest && scan_n_chain_ == 13 && chain13_capture) return chain13_capture(chain13_scans_);
  return {0};
}

void FlashChip::update_dr(int instruction, const ScanBits& shifted_in) {
  const int chain = instruction == kIntest ? scan_n_chain_ : -1;
  frames.push_back({instruction, chain, shifted_in, idle_since_update});
  idle_since_update = 0;
  if (instruction == kScanN) scan_n_chain_ = static_cast<int>(value_of(shifted_in, 0, 4));
  if (chain == 13) ++chain13_scans_;
}

std::vector<ChipFrame> frames_on_chain(const std::vector<ChipFrame>& frames, int chain) {
  std::vector<ChipFrame> selected;
  for (const ChipFrame& frame : frames) {
    if (frame.chain == chain) selected.push_back(frame);
  }
  return selected;
}

std::vector<std::uint8_t> frame_bytes(const ScanBits& bits) {
  std::vector<std::uint8_t> bytes((bits.size() + 7) / 8, 0);
  for (std::size_t k = 0; k < bits.size(); ++k) {
    if (bits[k] != 0) bytes[k / 8] = static_cast<std::uint8_t>(bytes[k / 8] | (1u << (k % 8)));
  }
  return bytes;
}

std::string frame_hex(const ScanBits& bits) {
  std::string text;
  for (std::uint8_t byte : frame_bytes(bits)) {
    char digits[4];
    std::snprintf(digits, sizeof digits, "%02X", byte);
    if (!text.empty()) text += ' ';
    text += digits;
  }
  return text;
}

std::vector<int> frame_ones(const ScanBits& bits) {
  std::vector<int> ones;
  for (std::size_t k = 0; k < bits.size(); ++k) {
    if (bits[k] != 0) ones.push_back(static_cast<int>(k));
  }
  return ones;
}

ScanBits frame_of(const std::vector<std::uint8_t>& bytes, int nbits) {
  ScanBits bits(static_cast<std::size_t>(nbits), 0);
  for (std::size_t k = 0; k < bits.size() && k / 8 < bytes.size(); ++k) bits[k] = (bytes[k / 8] >> (k % 8)) & 1;
  return bits;
}

}  // namespace quillox
