#include "bitbang_protocol.h"

namespace qsim {

BitbangResult apply_bitbang(Board& board, const char* data, std::size_t size, std::string& replies) {
    BitbangResult result;
    for (std::size_t i = 0; i < size; ++i) {
        char c = data[i];
        if (c >= '0' && c <= '7') {
            int bits = c - '0';
            board.set_pins((bits & 4) != 0, (bits & 2) != 0, (bits & 1) != 0);
        } else if (c == 'R') {
            replies.push_back(board.tdo() ? '1' : '0');
        } else if (c >= 'r' && c <= 'u') {
            int lines = c - 'r';  // bit 1 = TRST, bit 0 = SRST
            board.set_reset((lines & 2) != 0, (lines & 1) != 0);
        } else if (c == 'Q') {
            result.consumed = i + 1;
            result.quit = true;
            return result;
        }
    }
    result.consumed = size;
    return result;
}

}  // namespace qsim
