#ifndef QUILLOX_COMMANDS_CHAIN_COMMANDS_H
#define QUILLOX_COMMANDS_CHAIN_COMMANDS_H

// The commands that address the JTAG chain as a whole rather than the ARM core:
// SCAN finds what is on it; SVF and XSVF play vector files against it.

#include "commands/context.h"
#include "operands/tokens.h"

namespace quillox {

// SCAN: lists the TAPs of the chain (position, IR length, IDCODE) and what
// could not be told. With -b, compares them with the board's chain (a
// difference is a failed check); without, on a chain that is not the
// simulated board's, prints the [[jtag.tap]] tables a board file needs.
Status cmd_scan(CommandContext& context, CommandArgs args);

// SVF file [tap]: plays the SVF file against the chain, or, given the name of
// one of the board's TAPs, against that TAP with the others in BYPASS (the
// file's HIR, HDR, TIR and TDR are then passed over). A TDO that differs from
// the file's is a failed check naming the line and the bits.
Status cmd_svf(CommandContext& context, CommandArgs args);

// XSVF file [tap]: the same for a Xilinx XSVF file; a mismatch names the
// command and its byte offset.
Status cmd_xsvf(CommandContext& context, CommandArgs args);

}  // namespace quillox

#endif
