#ifndef QUILLOX_PORT_REMOTE_BITBANG_PORT_H
#define QUILLOX_PORT_REMOTE_BITBANG_PORT_H

// A client of OpenOCD's remote_bitbang protocol: the pins as characters. A
// write of the outputs becomes '0'..'7' (TCK*4 + TMS*2 + TDI), preceded by one
// of 'r'..'u' (2 * TRST + SRST asserted) when a reset line changes; a TDO
// sample is an 'R' answered with '0' or '1'. Requests are held in a buffer and
// sent in one block; answers that have come are taken in as more blocks go
// out, and waited for only when collected.
//
// Every wait on the server is bounded: a block that the server does not take
// within the time limit, or answers that do not all come within it (counted
// from the start of the wait, so a server that trickles cannot stretch it),
// end the link.

#include <memory>

#include "output/output.h"
#include "port/adapter.h"
#include "port/jtag_pins.h"

namespace quillox {

// The pins of the server `adapter` names (kTcp or kUnix). A lost connection,
// an answer other than '0'/'1' or a server that stalls past the time limit is
// told once on `out`; the pins then send nothing more, read TDO 0 and report
// link_lost().
std::unique_ptr<JtagPins> make_remote_bitbang_pins(const AdapterSpec& adapter, Output& out);

}  // namespace quillox

#endif
