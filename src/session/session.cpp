#include "session/session.h"

#include "port/sleep.h"

namespace quillox {

Status Session::open(const AdapterSpec& adapter) {
  if (Status opened = open_cable(cable, out, adapter); !opened) return opened;
  tap.reset();
  return {};
}

Status Session::open(std::string_view adapter) {
  Expected<AdapterSpec> parsed = parse_adapter(adapter);
  if (!parsed) return parsed.take_error();
  return open(*parsed);
}

Status Session::open_on(std::unique_ptr<PortIo> port, std::string_view adapter) {
  Expected<AdapterSpec> parsed = parse_adapter(adapter);
  if (!parsed) return parsed.take_error();
  if (Status opened = open_cable_on(cable, out, std::move(port), *parsed); !opened) return opened;
  tap.reset();
  return {};
}

ChainPosition arm_position(const Board& board) {
  ChainPosition position;
  std::size_t arm = board.chain.size();
  for (std::size_t k = 0; k < board.chain.size(); ++k) {
    if (board.chain[k].arm7tdmi) arm = k;
  }
  if (arm == board.chain.size()) return position;
  for (std::size_t k = 0; k < board.chain.size(); ++k) {
    const int ir_length = static_cast<int>(board.chain[k].ir_length);
    if (k < arm) {
      position.ir_bits_before += ir_length;
      ++position.taps_before;
    } else if (k > arm) {
      position.ir_bits_after += ir_length;
      ++position.taps_after;
    }
  }
  return position;
}

void Session::use_board(Board chosen) {
  board = std::move(chosen);
  tap.set_position(arm_position(board));
}

void Session::sleep_ms(unsigned milliseconds) {
  cable.flush();
  out.flush();
  platform_sleep_ms(milliseconds);
}

void Session::close() {
  cable.close();
  out.flush();
}

}  // namespace quillox
