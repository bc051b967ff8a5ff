#include "tap/tap.h"

#include <array>

#include "base/bits.h"

void Tap::reset() {
  for (int i = 0; i < 5; ++i) clock(1);
  clock(0);
}

void Tap::scan_ir(int instruction) {
  out_.trace_text("scan in instruction:  ");
  clock(1);  // Select-DR-Scan
  clock(1);  // Select-IR-Scan
  clock(0);  // Capture-IR
  clock(0);  // Shift-IR
  const std::uint8_t bits = static_cast<std::uint8_t>(instruction & 0x0F);
  shift_bits(nullptr, &bits, 4);  // the last bit leaves Shift-IR for Exit1-IR
  clock(1);                       // Update-IR
}

void Tap::scan_dr(std::uint8_t* capture, const std::uint8_t* data, int nbits) {
  out_.trace_text("scan in data:\n");
  clock(1);  // Select-DR-Scan
  clock(0);  // Capture-DR
  clock(0);  // Shift-DR
  shift_bits(capture, data, nbits);
  clock(1);  // Update-DR
}

void Tap::shift_bits(std::uint8_t* capture, const std::uint8_t* data, int nbits) {
  if (nbits <= 0) return;
  const std::size_t byte_count = (static_cast<std::size_t>(nbits) + 7) / 8;
  // Keep the data bytes: the capture may overwrite them before the samples arrive.
  if (data != nullptr) {
    data_copy_.assign(data, data + byte_count);
  } else {
    data_copy_.assign(byte_count, 0);
  }

  int remaining = nbits;
  int count = 0;
  for (std::size_t byte = 0; byte < byte_count; ++byte) {
    const std::uint8_t value = data_copy_[byte];
    for (int bit = 0; bit < 8 && remaining > 0; ++bit) {
      ++count;
      const int level = (value >> bit) & 1;
      cable_.set_tdi(level);
      out_.trace_char(level != 0 ? '1' : '0');
      if (count % 8 == 0) out_.trace_char(' ');
      --remaining;
      clock(remaining == 0 ? 1 : 0);
      // TDO changed on this clock's falling edge and holds the bit the register
      // put out for it; the sample is collected with the rest of the scan.
      cable_.queue_tdo();
    }
  }
  out_.trace_char('\n');

  cable_.collect_tdo(samples_);
  if (capture == nullptr) return;
  for (std::size_t byte = 0; byte < byte_count; ++byte) {
    std::uint8_t value = data_copy_[byte];
    for (int bit = 0; bit < 8; ++bit) {
      const std::size_t k = byte * 8 + static_cast<std::size_t>(bit);
      if (k >= samples_.size()) break;
      const std::uint8_t mask = static_cast<std::uint8_t>(1u << bit);
      value = static_cast<std::uint8_t>(samples_[k] != 0 ? (value | mask) : (value & ~mask));
    }
    capture[byte] = value;
  }
}

void Tap::select_chain(int chain) {
  const std::uint8_t wanted = static_cast<std::uint8_t>(chain & 0xFF);
  if (wanted == current_chain_) return;
  if (wanted != NO_CHAIN) {
    const std::uint8_t number = wanted;
    scan_ir(TAP_SCAN_N);
    scan_dr(nullptr, &number, 4);
    scan_ir(TAP_INTEST);
  }
  current_chain_ = wanted;
}

std::uint32_t Tap::read_idcode() {
  scan_ir(TAP_IDCODE);
  std::array<std::uint8_t, 4> capture{};
  scan_dr(capture.data(), nullptr, 32);
  select_chain(NO_CHAIN);
  return little_endian_word(capture.data());
}
