#include "jtag/tap.h"

#include <vector>

#include "frontend/output.h"
#include "jtag/adapter.h"

namespace {

std::uint8_t g_current_chain = NO_CHAIN;

// Scratch space reused by every scan, so the per-bit path allocates nothing once warm.
std::vector<std::uint8_t> g_data_copy;
std::vector<std::uint8_t> g_samples;

}  // namespace

void tap_reset() {
  for (int i = 0; i < 5; ++i) tap_clock(1);
  tap_clock(0);
}

void scan_ir(int instruction) {
  trace_text("scan in instruction:  ");
  tap_clock(1);  // Select-DR-Scan
  tap_clock(1);  // Select-IR-Scan
  tap_clock(0);  // Capture-IR
  tap_clock(0);  // Shift-IR
  const std::uint8_t bits = static_cast<std::uint8_t>(instruction & 0x0F);
  shift_bits(nullptr, &bits, 4);  // the last bit leaves Shift-IR for Exit1-IR
  tap_clock(1);  // Update-IR
}

void scan_dr(std::uint8_t* capture, const std::uint8_t* data, int nbits) {
  trace_text("scan in data:\n");
  tap_clock(1);  // Select-DR-Scan
  tap_clock(0);  // Capture-DR
  tap_clock(0);  // Shift-DR
  shift_bits(capture, data, nbits);
  tap_clock(1);  // Update-DR
}

void shift_bits(std::uint8_t* capture, const std::uint8_t* data, int nbits) {
  if (nbits <= 0) return;
  const std::size_t byte_count = (static_cast<std::size_t>(nbits) + 7) / 8;
  // Keep the data bytes: the capture may overwrite them before the samples arrive.
  if (data != nullptr) {
    g_data_copy.assign(data, data + byte_count);
  } else {
    g_data_copy.assign(byte_count, 0);
  }

  int remaining = nbits;
  int count = 0;
  for (std::size_t byte = 0; byte < byte_count; ++byte) {
    const std::uint8_t value = g_data_copy[byte];
    for (int bit = 0; bit < 8 && remaining > 0; ++bit) {
      ++count;
      adapter_set_tdi((value >> bit) & 1);
      if (count % 8 == 0) trace_char(' ');
      --remaining;
      tap_clock(remaining == 0 ? 1 : 0);
      // TDO changed on this clock's falling edge and holds the bit the register
      // put out for it; the sample is collected with the rest of the scan.
      adapter_queue_tdo();
    }
  }
  trace_char('\n');

  adapter_collect_tdo(g_samples);
  if (capture == nullptr) return;
  for (std::size_t byte = 0; byte < byte_count; ++byte) {
    std::uint8_t value = g_data_copy[byte];
    for (int bit = 0; bit < 8; ++bit) {
      const std::size_t k = byte * 8 + static_cast<std::size_t>(bit);
      if (k >= g_samples.size()) break;
      const std::uint8_t mask = static_cast<std::uint8_t>(1u << bit);
      value = static_cast<std::uint8_t>(g_samples[k] != 0 ? (value | mask) : (value & ~mask));
    }
    capture[byte] = value;
  }
}

void select_chain(int chain) {
  const std::uint8_t wanted = static_cast<std::uint8_t>(chain & 0xFF);
  if (wanted == g_current_chain) return;
  if (wanted != NO_CHAIN) {
    const std::uint8_t number = wanted;
    scan_ir(TAP_SCAN_N);
    scan_dr(nullptr, &number, 4);
    scan_ir(TAP_INTEST);
  }
  g_current_chain = wanted;
}

std::uint8_t current_chain() { return g_current_chain; }
