#include "session/chain_check.h"

#include <cstdio>
#include <string>
#include <vector>

namespace quillox {

namespace {

// The ones shifted in behind the chain's own bits: once every device has
// given its register, TDO shows them, and anything else means more devices
// than the board lists.
constexpr int kTrailingOnes = 32;

std::string hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(value));
  return text;
}

}  // namespace

Status check_board_chain(Tap& tap, const Board& board) {
  const int chain_bits = 32 * static_cast<int>(board.chain.size());
  const int nbits = chain_bits + kTrailingOnes;
  const std::vector<std::uint8_t> ones(static_cast<std::size_t>(nbits + 7) / 8, 0xFF);
  std::vector<std::uint8_t> capture(ones.size(), 0);
  tap.reset();
  if (tap.scan_chain_dr(capture.data(), ones.data(), nbits) != 0) {
    tap.reset();
    return adapter_error("");  // the lost link has said so itself
  }
  tap.reset();
  const auto bit = [&capture](int k) { return (capture[static_cast<std::size_t>(k) / 8] >> (k % 8)) & 1; };

  // The device nearest TDO comes out first: walk the board's TAPs from the end.
  struct Found {
    bool has_idcode = false;
    std::uint32_t idcode = 0;
  };
  std::vector<Found> found(board.chain.size());
  int at = 0;
  for (std::size_t k = board.chain.size(); k-- > 0;) {
    if (bit(at) == 0) {
      ++at;  // BYPASS
      continue;
    }
    std::uint32_t code = 0;
    for (int b = 0; b < 32; ++b) code |= static_cast<std::uint32_t>(bit(at + b)) << b;
    found[k] = {true, code};
    at += 32;
  }
  bool more_devices = false;
  for (int k = at; k < at + kTrailingOnes && k < nbits; ++k) more_devices = more_devices || bit(k) == 0;

  bool matches = !more_devices;
  for (std::size_t k = 0; k < board.chain.size(); ++k) {
    const BoardTap& tap_info = board.chain[k];
    if (tap_info.idcodes.empty()) continue;
    bool expected = false;
    for (std::uint32_t code : tap_info.idcodes) expected = expected || (found[k].has_idcode && found[k].idcode == code);
    matches = matches && expected;
  }
  if (matches) return Status::ok();

  // What was found where, TDI to TDO, and what the board wanted there.
  std::string message = "The chain is not the one of board " + board.name + " (TDI to TDO):";
  for (std::size_t k = 0; k < board.chain.size(); ++k) {
    const BoardTap& tap_info = board.chain[k];
    message += " " + std::to_string(k + 1) + " \"" + tap_info.name + "\" ";
    message += found[k].has_idcode ? "IDCODE " + hex(found[k].idcode) : std::string("no IDCODE (BYPASS)");
    if (!tap_info.idcodes.empty()) {
      message += ", expected";
      for (std::size_t c = 0; c < tap_info.idcodes.size(); ++c) {
        message += (c == 0 ? " " : " or ") + hex(tap_info.idcodes[c]);
      }
    }
    message += ";";
  }
  message.back() = '.';
  if (more_devices) message += " More devices follow towards TDO than the board lists.";
  return adapter_error(message);
}

}  // namespace quillox
