#ifndef QUILLOX_PORT_REMOTE_BITBANG_PORT_H
#define QUILLOX_PORT_REMOTE_BITBANG_PORT_H

// A client of OpenOCD's remote_bitbang protocol that looks like a parallel port
// with a Wiggler on it. Each write of the data register becomes one character
// '0'..'7' (TCK*4 + TMS*2 + TDI), preceded by 's' or 'r' when the reset bit
// changes; each read of the status register is an 'R' whose '0'/'1' answer is
// turned into status bit 7 with the port's inversion. Writes and queued reads
// are held in a buffer and sent in one block; answers that have come are taken
// in as more blocks go out, and waited for only when collected.

#include <memory>
#include <string_view>

#include "output/output.h"
#include "port/port_io.h"

namespace quillox {

// True for the names this backend serves: "tcp:HOST:PORT" and "unix:PATH".
bool is_remote_bitbang_name(std::string_view name);

// A lost connection, an answer other than '0'/'1' or a server silent past the
// time limit is told once on `out`; the port then sends nothing more, answers
// as a silent target and reports link_lost().
std::unique_ptr<PortIo> make_remote_bitbang_port(std::string_view name, Output& out);

}  // namespace quillox

#endif
