#include "tap/tap.h"

#include <algorithm>
#include <array>
#include <cassert>

#include "base/bits.h"

namespace quillox {

bool Tap::link_failed() {
  if (!link_failed_ && cable_.link_lost()) {
    link_failed_ = true;
    ++link_faults_;
  }
  return link_failed_;
}

void Tap::link_restored() {
  link_failed_ = false;
  current_chain_ = NO_CHAIN;
  pending_.clear();
  pending_bytes_.clear();
  pending_head_ = 0;
  first_arriving_ = 0;
}

bool Tap::refused() {
  if (!link_failed()) return false;
  ++link_faults_;
  return true;
}

void Tap::set_position(const ChainPosition& position) {
  position_ = position;
  bypass_lost_ = !position_.alone();
}

void Tap::reset() {
  if (refused()) return;
  for (int i = 0; i < 5; ++i) cable_.clock(1);
  cable_.clock(0);
  bypass_lost_ = !position_.alone();
}

const std::uint8_t* Tap::pad(const std::uint8_t* data, int nbits, int after, int before, bool ones) {
  const int total = after + nbits + before;
  padded_.assign((static_cast<std::size_t>(total) + 7) / 8, 0);
  const auto put = [this](int k, bool bit) {
    if (bit) padded_[static_cast<std::size_t>(k) / 8] |= static_cast<std::uint8_t>(1u << (k % 8));
  };
  for (int k = 0; k < after; ++k) put(k, ones);
  for (int k = 0; k < nbits; ++k) {
    put(after + k, data != nullptr && ((data[static_cast<std::size_t>(k) / 8] >> (k % 8)) & 1) != 0);
  }
  for (int k = 0; k < before; ++k) put(after + nbits + k, ones);
  return padded_.data();
}

void Tap::restore_bypass() {
  // After Test-Logic-Reset the ARM7TDMI holds IDCODE; loading it again changes
  // nothing for the core while the others take BYPASS.
  if (bypass_lost_) scan_ir(TAP_IDCODE);
}

void Tap::scan_ir(int instruction) {
  if (refused()) return;
  out_.trace_text("scan in instruction:  ");
  cable_.clock(1);  // Select-DR-Scan
  cable_.clock(1);  // Select-IR-Scan
  cable_.clock(0);  // Capture-IR
  cable_.clock(0);  // Shift-IR
  const std::uint8_t bits = static_cast<std::uint8_t>(instruction & 0x0F);
  if (position_.alone()) {
    shift_bits(&bits, 4, false);  // the last bit leaves Shift-IR for Exit1-IR
  } else {
    const int total = position_.ir_bits_after + 4 + position_.ir_bits_before;
    shift_bits(pad(&bits, 4, position_.ir_bits_after, position_.ir_bits_before, true), total, false);
  }
  cable_.clock(1);  // Update-IR
  bypass_lost_ = false;
}

Status Tap::scan_dr(std::uint8_t* capture, const std::uint8_t* data, int nbits) {
  assert(nbits >= 1);  // a scan of no bits would still clock the TAP through Update-DR
  if (capture != nullptr) return take(scan_dr_deferred(data, nbits), capture);
  if (refused()) return adapter_error("");
  restore_bypass();
  out_.trace_text("scan in data:\n");
  cable_.clock(1);  // Select-DR-Scan
  cable_.clock(0);  // Capture-DR
  cable_.clock(0);  // Shift-DR
  if (position_.alone()) {
    shift_bits(data, nbits, false);
  } else {
    const int total = position_.taps_after + nbits + position_.taps_before;
    shift_bits(pad(data, nbits, position_.taps_after, position_.taps_before, false), total, false);
  }
  cable_.clock(1);  // Update-DR
  return {};
}

void Tap::write_dr(const std::uint8_t* data, int nbits) {
  // Refused only when the link is lost, which link_failed() keeps.
  static_cast<void>(scan_dr(nullptr, data, nbits));
}

CaptureTicket Tap::enqueue(const std::uint8_t* data, int nbits, int skip, int total_bits) {
  const CaptureTicket ticket{first_serial_ + pending_.size()};
  const std::size_t byte_count = nbits > 0 ? (static_cast<std::size_t>(nbits) + 7) / 8 : 0;
  const std::size_t offset = pending_bytes_.size();
  if (data != nullptr) {
    pending_bytes_.insert(pending_bytes_.end(), data, data + byte_count);
  } else {
    pending_bytes_.resize(offset + byte_count, 0);
  }
  pending_.push_back({offset, nbits, skip, total_bits, false, false, false});
  return ticket;
}

CaptureTicket Tap::scan_dr_deferred(const std::uint8_t* data, int nbits) {
  assert(nbits >= 1);
  if (!link_failed()) restore_bypass();
  const int skip = position_.taps_after;
  const int total = skip + nbits + position_.taps_before;
  const CaptureTicket ticket = enqueue(data, nbits, skip, total);
  if (refused()) {
    collect_pending();  // nothing is queued: it arrives at once, incomplete
    return ticket;
  }
  out_.trace_text("scan in data:\n");
  cable_.clock(1);  // Select-DR-Scan
  cable_.clock(0);  // Capture-DR
  cable_.clock(0);  // Shift-DR
  if (position_.alone()) {
    shift_bits(data, nbits, true);
  } else {
    shift_bits(pad(data, nbits, skip, position_.taps_before, false), total, true);
  }
  cable_.clock(1);  // Update-DR
  return ticket;
}

int Tap::shift_raw(const char* header, std::uint8_t* capture, const std::uint8_t* data, int nbits, bool stay) {
  current_chain_ = NO_CHAIN;
  bypass_lost_ = !position_.alone();
  const auto shift = [&](bool sample) {
    out_.trace_text(header);
    if (stay) {
      shift_bits_staying(data, nbits, sample);
    } else {
      shift_bits(data, nbits, sample);
    }
  };
  if (capture == nullptr) {
    if (refused()) return -1;
    shift(false);
    return 0;
  }
  const CaptureTicket ticket = enqueue(data, nbits, 0, nbits);
  if (refused()) {
    collect_pending();
  } else {
    shift(true);
  }
  return take(ticket, capture).is_ok() ? 0 : -1;
}

void Tap::shift_bits_staying(const std::uint8_t* data, int nbits, bool sample) {
  if (nbits <= 0) return;
  if (out_.trace_enabled()) trace_bits(data, nbits);
  for (int k = 0; k < nbits; ++k) {
    cable_.set_tdi(data != nullptr ? (data[static_cast<std::size_t>(k) / 8] >> (k % 8)) & 1 : 0);
    cable_.clock(0);
    if (sample) cable_.queue_tdo();
  }
}

int Tap::scan_chain(bool ir, std::uint8_t* capture, const std::uint8_t* data, int nbits) {
  if (refused()) return -1;
  cable_.clock(1);          // Select-DR-Scan
  if (ir) cable_.clock(1);  // Select-IR-Scan
  cable_.clock(0);          // Capture
  cable_.clock(0);          // Shift
  const int result = shift_raw(ir ? "scan in instruction:  " : "scan in data:\n", capture, data, nbits);
  clock(1);  // Update
  return result;
}

int Tap::scan_chain_ir(std::uint8_t* capture, const std::uint8_t* data, int nbits) {
  return scan_chain(true, capture, data, nbits);
}

int Tap::scan_chain_dr(std::uint8_t* capture, const std::uint8_t* data, int nbits) {
  return scan_chain(false, capture, data, nbits);
}

void Tap::collect_pending() {
  cable_.collect_tdo(samples_);
  const bool lost = link_failed();
  std::size_t wanted = 0;
  for (std::size_t i = first_arriving_; i < pending_.size(); ++i) {
    if (!pending_[i].arrived && pending_[i].total_bits > 0) wanted += static_cast<std::size_t>(pending_[i].total_bits);
  }
  // A sample that never came reads as TDO 0.
  const bool all_came = samples_.size() >= wanted;
  if (!all_came) samples_.resize(wanted, 0);
  const std::uint8_t* sample = samples_.data();
  for (; first_arriving_ < pending_.size(); ++first_arriving_) {
    PendingCapture& entry = pending_[first_arriving_];
    if (entry.arrived) continue;
    // The k-th sample (0 or 1) is the k-th bit the chain shifted out, bit 0
    // first; the capture's own bits follow those of the TAPs nearer TDO, and
    // sample skip + k replaces bit k of the buffer.
    const std::uint8_t* own = sample + entry.skip;
    std::uint8_t* byte = pending_bytes_.data() + entry.offset;
    for (int done = 0; done < entry.nbits; done += 8, ++byte, own += 8) {
      const int count = entry.nbits - done < 8 ? entry.nbits - done : 8;
      unsigned bits = 0;
      for (int k = 0; k < count; ++k) bits |= static_cast<unsigned>(own[k]) << k;
      const unsigned shifted = (1u << count) - 1;
      *byte = static_cast<std::uint8_t>((*byte & ~shifted) | bits);
    }
    if (entry.total_bits > 0) sample += entry.total_bits;
    entry.arrived = true;
    entry.complete = !lost && all_came;
  }
}

Status Tap::take(CaptureTicket ticket, std::uint8_t* capture) {
  if (ticket.serial < first_serial_ || ticket.serial - first_serial_ >= pending_.size()) return adapter_error("");
  PendingCapture& entry = pending_[static_cast<std::size_t>(ticket.serial - first_serial_)];
  if (entry.taken) return adapter_error("");
  if (!entry.arrived) collect_pending();
  const std::size_t byte_count = entry.nbits > 0 ? (static_cast<std::size_t>(entry.nbits) + 7) / 8 : 0;
  const auto first = pending_bytes_.begin() + static_cast<std::ptrdiff_t>(entry.offset);
  std::copy(first, first + static_cast<std::ptrdiff_t>(byte_count), capture);
  entry.taken = true;
  Status result = entry.complete ? Status::ok() : Status(adapter_error(""));

  while (pending_head_ < pending_.size() && pending_[pending_head_].taken) ++pending_head_;
  if (pending_head_ == pending_.size()) {
    first_serial_ += pending_.size();
    pending_.clear();
    pending_bytes_.clear();
    pending_head_ = 0;
    first_arriving_ = 0;
  }
  return result;
}

void Tap::trace_bits(const std::uint8_t* data, int nbits) {
  const std::size_t byte_count = (static_cast<std::size_t>(nbits) + 7) / 8;
  int remaining = nbits;
  int count = 0;
  for (std::size_t byte = 0; byte < byte_count; ++byte) {
    const std::uint8_t value = data != nullptr ? data[byte] : std::uint8_t{0};
    for (int bit = 0; bit < 8 && remaining > 0; ++bit, --remaining) {
      out_.trace_char(((value >> bit) & 1) != 0 ? '1' : '0');
      if (++count % 8 == 0) out_.trace_char(' ');
    }
  }
  out_.trace_char('\n');
}

void Tap::shift_bits(const std::uint8_t* data, int nbits, bool sample) {
  if (nbits <= 0) return;
  // The TDI bits in shift order. The trace and the pins are apart, so the
  // bits go to the cable in one pass either way.
  if (out_.trace_enabled()) trace_bits(data, nbits);
  // TDO changes on each clock's falling edge and holds the bit the register
  // put out for it; it is sampled only when the scan has a capture.
  cable_.shift(data, nbits, sample);
}

void Tap::select_chain(int chain) {
  const std::uint8_t wanted = static_cast<std::uint8_t>(chain & 0xFF);
  if (wanted == current_chain_) return;
  if (wanted != NO_CHAIN) {
    const std::uint8_t number = wanted;
    scan_ir(TAP_SCAN_N);
    write_dr(&number, 4);
    scan_ir(TAP_INTEST);
  }
  current_chain_ = wanted;
}

Expected<std::uint32_t> Tap::read_idcode() {
  scan_ir(TAP_IDCODE);
  std::array<std::uint8_t, 4> capture{};
  Status scanned = scan_dr(capture.data(), nullptr, 32);
  select_chain(NO_CHAIN);
  if (!scanned) return scanned.take_error();
  return little_endian_word(capture.data());
}

}  // namespace quillox
