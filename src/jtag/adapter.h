#ifndef QUILLOX_JTAG_ADAPTER_H
#define QUILLOX_JTAG_ADAPTER_H

// The Wiggler-type parallel-port JTAG adapter: its pins as the program sees them.
//
//   data register (base):       bit 0 target reset (0 = asserted), bit 1 TMS,
//                               bit 2 TCK, bit 3 TDI, bits 4-7 always 0
//   status register (base + 1): bit 7 (BUSY) is TDO, inverted by the port
//
// There are no delays: the TCK rate is whatever the port's registers allow.

#include <cstdint>
#include <memory>
#include <vector>

#include "jtag/port_io.h"

// Chooses the port by name, obtains access to it and resets the TAP.
// Names: "lpt1" (also for a null or empty name), "lpt2", "lpt3" and their second
// spellings "/dev/parport0".."/dev/parport2", any case, for direct port I/O;
// "tcp:HOST:PORT" and "unix:PATH" for a remote_bitbang server.
// Returns 0, or -1 after writing whatever this layer has to say.
int adapter_open(const char* name);

// The same, on a given backend (the in-memory port of the tests). The name
// still chooses the base address and the port line shown with -v.
int adapter_open_on(std::unique_ptr<PortIo> port, const char* name);

// Sets the TDI level for the next clock (the port is not written) and traces
// "1" or "0".
void adapter_set_tdi(int level);

// Samples TDO now: 1 when status bit 7 reads 0.
int adapter_get_tdo();

// Queues a TDO sample whose value adapter_collect_tdo() hands over later, so a
// remote backend can send a whole scan before waiting for its answers.
void adapter_queue_tdo();
// The queued samples since the last call, 0 or 1 each, in order.
void adapter_collect_tdo(std::vector<std::uint8_t>& samples);

// One TCK cycle with the given TMS level: TCK low with TMS/TDI set up, then TCK
// high, when the target samples TMS and TDI. TCK stays high afterwards.
void tap_clock(int tms);

// Non-zero asserts the target reset line, zero releases it (TCK, TMS, TDI low).
// The next tap_clock releases it again, as the port latch keeps reset released.
void adapter_set_reset(int asserted);

// Sends held writes to the port (before a wait, and at the end).
void adapter_flush();

// Releases the reset line, leaving the data register at 0x01, and ends the
// session with the port.
void adapter_close();

std::uint16_t lpt_base();
std::uint32_t port_latch();

// Back to the state before any open, dropping the backend (for tests).
void adapter_reset_for_test();

#endif
