#ifndef QUILLOX_SESSION_CHAIN_CHECK_H
#define QUILLOX_SESSION_CHAIN_CHECK_H

// The check at connect that the chain on the cable is the board's: after a TAP
// reset every device's data register is its IDCODE (a 1 in its first bit out)
// or, without one, its BYPASS bit (a 0). One scan through all of them reads
// what sits where; each TAP the board gives IDCODEs for must show one of them.

#include "base/result.h"
#include "board/board.h"
#include "tap/tap.h"

namespace quillox {

// Ok, or an adapter-class error (status 3: the adapter works, but the board is
// not the one named) that says what was found at each place of the chain.
// Leaves the TAP reset.
Status check_board_chain(Tap& tap, const Board& board);

}  // namespace quillox

#endif
