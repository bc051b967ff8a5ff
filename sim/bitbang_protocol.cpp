#include "bitbang_protocol.h"

namespace qsim {

BitbangResult apply_bitbang(Board& board, const char* data, std::size_t size, std::string& replies) {
  // Room for an answer to every character, cut back to the answers given at the end.
  std::size_t start = replies.size();
  replies.resize(start + size);
  char* answers = replies.data() + start;
  BitbangResult result;
  result.consumed = size;
  std::size_t i = 0;
  while (i < size) {
    i = board.apply_pin_characters(data, i, size, answers);  // '0'..'7' and 'R'
    if (i == size) break;
    char c = data[i];
    if (c >= 'r' && c <= 'u') {
      int lines = c - 'r';  // bit 1 = TRST, bit 0 = SRST
      board.set_reset((lines & 2) != 0, (lines & 1) != 0);
    } else if (c == 'Q') {
      result.consumed = i + 1;
      result.quit = true;
      break;
    }
    ++i;
  }
  replies.resize(static_cast<std::size_t>(answers - replies.data()));
  return result;
}

}  // namespace qsim
