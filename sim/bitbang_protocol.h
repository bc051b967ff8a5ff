// OpenOCD's remote_bitbang protocol, one character per request:
//   '0'..'7'  write TCK<<2 | TMS<<1 | TDI        'R'  read TDO, answered '0' or '1'
//   'r' 's' 't' 'u'  reset lines: no reset, SRST, TRST, both
//   'B' 'b'  blink (ignored)                       'Q'  end of this connection
// Anything else is ignored.
#pragma once
#include <cstddef>
#include <string>

#include "board.h"

namespace qsim {

struct BitbangResult {
  std::size_t consumed = 0;  // characters used, up to and including a 'Q'
  bool quit = false;
};

// Apply a block of requests to the board, appending the answers to `replies`.
BitbangResult apply_bitbang(Board& board, const char* data, std::size_t size, std::string& replies);

}  // namespace qsim
