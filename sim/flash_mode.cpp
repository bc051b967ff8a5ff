#include "flash_mode.h"

#include "sim_log.h"

namespace qsim {

namespace {

// Frame bits `first`..`first+count-1` as a number whose most significant bit came first.
std::uint32_t msb_first_value(const std::vector<std::uint8_t>& frame, std::size_t first, int count) {
  std::uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 1) | frame[first + static_cast<std::size_t>(i)];
  return value;
}

bool bit(const std::vector<std::uint8_t>& frame, std::size_t index) {
  return index < frame.size() && frame[index] != 0;
}

std::vector<std::size_t> set_bits(const std::vector<std::uint8_t>& frame) {
  std::vector<std::size_t> result;
  for (std::size_t i = 0; i < frame.size(); ++i)
    if (frame[i]) result.push_back(i);
  return result;
}

}  // namespace

void FlashMode::update_chain12(const std::vector<std::uint8_t>& frame) {
  if (frame.size() != kChain12Length) return;
  if (set_bits(frame) != std::vector<std::size_t>{498, 507, 508, 510}) return;
  active_ = true;
  operation_ = Operation::None;
  rows_addressed_ = false;
  unprotected_.assign(8, false);
  log_event("flash-programming mode entered");
}

void FlashMode::update_chain13(const std::vector<std::uint8_t>& frame) {
  if (!active_) return;
  switch (frame.size()) {
    case 4: {
      std::uint32_t select = 0;
      for (std::size_t i = 0; i < 4; ++i) select |= static_cast<std::uint32_t>(frame[i]) << i;
      if (select == 0x2 && rows_addressed_) {
        // page end while programming, start of the rows while reading: rows run on
        return;
      }
      rows_addressed_ = false;
      if (select == 0xC) {
        log_event("flash programming: last page, next row address 0x%05X", row_address_);
      } else if (select == 0x2) {
        operation_ = Operation::Unprotect;
      } else if (select == 0x1) {
        operation_ = Operation::Erase;
      } else if (select == 0x8) {
        operation_ = Operation::Program;
        row_address_ = 0;
      } else if (select == 0x4) {
        operation_ = Operation::Read;
        row_address_ = 0;
      }
      return;
    }
    case 19:
      if (bit(frame, 17) && bit(frame, 18)) sector_ = msb_first_value(frame, 0, 4) & 7;
      return;
    case 22: strobe(frame); return;
    case 40:
      if (msb_first_value(frame, 32, 8) != 0) {
        row_address_ = msb_first_value(frame, 0, 32);
        rows_addressed_ = true;
      } else {
        operation_ = Operation::None;  // the closing frame
        rows_addressed_ = false;
      }
      return;
    case kChain13Length:
      if (bit(frame, 130)) {
        // setup frame: bits 122-127 pick erase (8C) or program (B8), none unprotect
        std::uint32_t kind = 0;
        for (std::size_t b = 120; b < 128; ++b) kind = (kind << 1) | frame[b];
        log_event("flash setup frame 0x%02X", kind);
      } else if (bit(frame, 129)) {
        row_frame(frame);
      }
      return;
    default: return;
  }
}

void FlashMode::strobe(const std::vector<std::uint8_t>& frame) {
  bool start = bit(frame, 16);
  // The last sector of an erase is started without the bit 16 strobe: 80 40 30 (bit 12 low).
  bool last_sector_erase = !bit(frame, 12) && bit(frame, 21) && bit(frame, 14);
  if (operation_ == Operation::Unprotect && start) {
    unprotected_[sector_] = true;
    log_event("flash sector %u unprotected", sector_);
  } else if (operation_ == Operation::Erase && (start || last_sector_erase)) {
    erase_addressed_sector();
  }
}

void FlashMode::erase_addressed_sector() {
  if (!unprotected_[sector_]) {
    log_event("flash sector %u protected: erase ignored", sector_);
    return;
  }
  memory_.erase_sector(sector_);
}

void FlashMode::row_frame(const std::vector<std::uint8_t>& frame) {
  if (operation_ == Operation::Program) {
    unsigned sector = row_address_ / kFlashSectorSize;
    if (row_address_ < kFlashSize && sector < 8 && unprotected_[sector]) {
      for (std::uint32_t j = 0; j < 16; ++j) {
        // byte j of the row is frame bits 8*(15-j) .. 8*(15-j)+7, most significant first
        std::uint8_t value = static_cast<std::uint8_t>(msb_first_value(frame, 8 * (15 - j), 8));
        memory_.program_byte(row_address_ + j, value);
      }
    } else {
      log_event("flash row at 0x%05X not programmed (protected or outside)", row_address_);
    }
    row_address_ += 16;
  } else if (operation_ == Operation::Read) {
    row_address_ += 16;
  }
}

std::vector<std::uint8_t> FlashMode::capture_chain13() const {
  std::vector<std::uint8_t> bits(kChain13Length, 0);
  if (!active_ || operation_ != Operation::Read) return bits;
  for (std::uint32_t j = 0; j < 16; ++j) {
    std::uint32_t address = row_address_ + j;
    std::uint8_t value = address < kFlashSize ? memory_.flash[address] : 0xFF;
    for (std::uint32_t b = 0; b < 8; ++b) bits[8 * (15 - j) + b] = (value >> (7 - b)) & 1;
  }
  return bits;
}

}  // namespace qsim
