#include "chain/chain_player.h"

#include <thread>

#include "base/format.h"
#include "port/sleep.h"

namespace quillox {

namespace {

constexpr std::size_t kMaxShownBits = 256;

int bit_of(const std::vector<std::uint8_t>& bits, std::size_t k) { return (bits[k / 8] >> (k % 8)) & 1; }

}  // namespace

ChainPlayer::ChainPlayer(Tap& tap) : tap_(tap) {
  tap_.clock(0);
  state_ = TapState::Idle;
  statement_start_ = std::chrono::steady_clock::now();
}

void ChainPlayer::clock(int tms) {
  tap_.clock(tms);
  state_ = next_tap_state(state_, tms);
  ++statement_clocks_;
}

void ChainPlayer::go_to(TapState state) {
  for (int tms : tms_path(state_, state)) clock(tms);
  state_ = state;
}

bool ChainPlayer::step_to(TapState state) {
  for (int tms = 0; tms <= 1; ++tms) {
    if (next_tap_state(state_, tms) == state) {
      clock(tms);
      return true;
    }
  }
  return false;
}

int ChainPlayer::shift_piece(bool instruction, const std::uint8_t* tdi, std::uint8_t* capture, std::size_t nbits,
                             bool last, TapState end) {
  const TapState shift = instruction ? TapState::IrShift : TapState::DrShift;
  if (state_ != shift) {
    go_to(instruction ? TapState::IrCapture : TapState::DrCapture);
    clock(0);  // Shift
  }
  const int result = tap_.shift_raw(instruction ? "scan in instruction:  " : "scan in data:\n", capture, tdi,
                                    static_cast<int>(nbits), !last);
  statement_clocks_ += nbits;
  if (!last) return result;
  state_ = instruction ? TapState::IrExit1 : TapState::DrExit1;
  go_to(end);
  return result;
}

void ChainPlayer::clock_here(std::uint64_t count) {
  const int tms = state_ == TapState::Reset ? 1 : 0;
  for (std::uint64_t i = 0; i < count; ++i) clock(tms);
}

void ChainPlayer::wait(double seconds) {
  if (seconds <= 0) return;
  tap_.cable().flush();
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // Whole milliseconds asleep, the rest by watching the clock.
  const double whole_ms = seconds * 1000.0;
  if (whole_ms >= 1.0) platform_sleep_ms(static_cast<unsigned>(whole_ms));
  while (std::chrono::steady_clock::now() < until) std::this_thread::yield();
}

void ChainPlayer::begin_statement() {
  statement_clocks_ = 0;
  statement_start_ = std::chrono::steady_clock::now();
}

void ChainPlayer::end_statement() {
  if (max_hz_ <= 0 || statement_clocks_ == 0) return;
  const double needed = static_cast<double>(statement_clocks_) / max_hz_;
  const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - statement_start_).count();
  if (spent < needed) wait(needed - spent);
}

void ChainPlayer::finish() {
  go_to(TapState::Idle);
  tap_.chain_disturbed();
}

std::optional<std::size_t> first_tdo_mismatch(const std::vector<std::uint8_t>& captured,
                                              const std::vector<std::uint8_t>& expected,
                                              const std::vector<std::uint8_t>* mask, std::size_t nbits) {
  for (std::size_t byte = 0; byte * 8 < nbits; ++byte) {
    std::uint8_t differ = static_cast<std::uint8_t>(captured[byte] ^ expected[byte]);
    if (mask != nullptr) differ &= (*mask)[byte];
    if (differ == 0) continue;
    for (std::size_t k = byte * 8; k < nbits && k < byte * 8 + 8; ++k) {
      if (((differ >> (k % 8)) & 1) != 0) return k;
    }
  }
  return std::nullopt;
}

std::string bits_as_hex(const std::vector<std::uint8_t>& bits, std::size_t nbits) {
  std::string text;
  const std::size_t digits = (nbits + 3) / 4;
  for (std::size_t d = digits; d-- > 0;) {
    int value = 0;
    for (std::size_t b = 0; b < 4; ++b) {
      const std::size_t k = d * 4 + b;
      if (k < nbits) value |= bit_of(bits, k) << b;
    }
    text.push_back("0123456789ABCDEF"[value]);
  }
  return text;
}

std::string describe_tdo_mismatch(const std::vector<std::uint8_t>& captured, const std::vector<std::uint8_t>& expected,
                                  const std::vector<std::uint8_t>* mask, std::size_t nbits, std::size_t first) {
  std::string text = format_text("TDO mismatch at bit %lu of %lu", static_cast<unsigned long>(first),
                                 static_cast<unsigned long>(nbits));
  if (nbits <= kMaxShownBits) {
    text += ": expected (" + bits_as_hex(expected, nbits) + "), read (" + bits_as_hex(captured, nbits) + ")";
    if (mask != nullptr) text += ", mask (" + bits_as_hex(*mask, nbits) + ")";
  } else {
    text += format_text(": expected %d, read %d", bit_of(expected, first), bit_of(captured, first));
  }
  return text;
}

}  // namespace quillox
