#ifndef QUILLOX_CHAIN_CHAIN_SCAN_H
#define QUILLOX_CHAIN_CHAIN_SCAN_H

// Finding out what is on the JTAG chain without knowing it beforehand: how
// many TAPs, their IDCODEs and their instruction register lengths, as far as
// the chain lets them be told, and how that compares with a board's chain.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"
#include "tap/tap.h"

namespace quillox {

struct FoundTap {
  std::optional<std::uint32_t> idcode;  // none: BYPASS after reset (no IDCODE register)
  std::optional<unsigned> ir_length;    // none: the capture patterns did not tell
  std::uint32_t ir_capture = 0;         // what its instruction register captured (when the length is known)
};

struct ChainFindings {
  // Set when the chain could not be read at all: what TDO did, in plain words.
  std::string failure;
  std::vector<FoundTap> taps;  // TDI to TDO
  unsigned ir_total = 0;       // instruction bits of the whole chain
  // What could not be determined or did not add up, one sentence each.
  std::vector<std::string> doubts;
};

// Resets the chain (Test-Logic-Reset), counts the TAPs through BYPASS, reads
// the IDCODEs after a reset and splits the instruction bits by the capture
// pattern every TAP loads (01 at its TDO end). `board_chain`, when given,
// settles IR lengths the patterns leave open. Leaves the chain reset. An empty
// `failure` and no taps: the link was lost (already said).
ChainFindings find_chain(Tap& tap, const std::vector<BoardTap>* board_chain);

// The listing: one line per TAP, TDI to TDO, then the doubts.
std::string describe_chain(const ChainFindings& findings);

// Where the chain differs from the board's, one sentence each; empty when it matches.
std::vector<std::string> compare_with_board(const ChainFindings& findings, const Board& board);

// The [[jtag.tap]] tables a board file needs for this chain.
std::string board_file_lines(const ChainFindings& findings);

// JEDEC manufacturer of an IDCODE (bits 11..1) when it is one of a few well known, else empty.
std::string manufacturer_name(std::uint32_t idcode);

}  // namespace quillox

#endif
