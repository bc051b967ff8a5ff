#ifndef QUILLOX_CHAIN_XSVF_PLAYER_H
#define QUILLOX_CHAIN_XSVF_PLAYER_H

// Plays a Xilinx XSVF file (the binary form of SVF, XAPP503) against the
// chain, command by command as it is read.

#include <istream>
#include <string>

#include "base/result.h"
#include "chain/svf_player.h"
#include "tap/tap.h"

namespace quillox {

// As play_svf: a TDO mismatch (after the file's XREPEAT retries) is a failed
// check naming the command and its byte offset; a file that is no XSVF a
// command failure; the chain is left in Run-Test/Idle. With padding from the
// chain, every instruction scan gets the other TAPs' ones around it and every
// data scan their BYPASS bits.
Status play_xsvf(Tap& tap, std::istream& in, const std::string& name, const SvfPadding& padding);

}  // namespace quillox

#endif
