#ifndef QUILLOX_CHAIN_SVF_PLAYER_H
#define QUILLOX_CHAIN_SVF_PLAYER_H

// Plays an SVF file against the chain, statement by statement as it is read.

#include <istream>
#include <string>

#include "base/result.h"
#include "tap/tap.h"

namespace quillox {

// The bits the file's scans get around them. By default the file addresses
// the whole chain and sets them itself (HIR, HDR, TIR, TDR). When it was
// written for one TAP of the chain, they come from the chain instead: the
// header covers the TAPs between it and TDO, the trailer those between TDI
// and it, all in BYPASS (instruction bits all ones, one data bit each), and
// the file's own HIR, HDR, TIR and TDR are passed over.
struct SvfPadding {
  bool from_chain = false;
  std::size_t ir_header = 0;
  std::size_t ir_trailer = 0;
  std::size_t dr_header = 0;
  std::size_t dr_trailer = 0;
};

// Ok when every statement ran and every TDO matched. A mismatch is a failed
// check naming the file, the line and the bits; text that is no SVF, or a
// statement the cable cannot do, a command failure naming the line; a lost
// link an adapter failure with no message (the link said why). The chain is
// left in Run-Test/Idle either way.
Status play_svf(Tap& tap, std::istream& in, const std::string& name, const SvfPadding& padding);

}  // namespace quillox

#endif
