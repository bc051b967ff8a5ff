#ifndef QUILLOX_PORT_JTAG_PINS_H
#define QUILLOX_PORT_JTAG_PINS_H

// The one interface between the cable and its backends: the JTAG pins. Five
// outputs (TCK, TMS, TDI, nTRST, nSRST) and one input (TDO). Writes are queued
// and reach the wire in order; TDO samples are asked for at their place among
// the writes and collected later in one wait, so a backend that pays a round
// trip per wait (a remote server) can send many scans before it waits. How the
// pins are reached (a parallel port's register bits, a remote_bitbang server's
// characters) is the backend's business alone.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/result.h"

namespace quillox {

// The outputs' levels as one byte: a set bit drives its line high.
using PinLevels = std::uint8_t;
inline constexpr PinLevels kPinTck = 0x01;
inline constexpr PinLevels kPinTms = 0x02;
inline constexpr PinLevels kPinTdi = 0x04;
inline constexpr PinLevels kPinNtrst = 0x08;  // low: the TAP reset is asserted
inline constexpr PinLevels kPinNsrst = 0x10;  // low: the target's system reset is asserted
// How many combinations of output levels there are (a table index bound).
inline constexpr std::size_t kPinCombinations = 0x20;

class JtagPins {
 public:
  virtual ~JtagPins() = default;

  // Obtains the pins: access to a port, a connection to a server.
  virtual Status open() = 0;

  // Drives every output to `levels`.
  virtual void write(PinLevels levels) = 0;

  // Asks for a TDO sample at this point among the writes.
  virtual void sample_tdo() = 0;

  // Samples TDO now and waits for it; samples asked for before stay queued.
  virtual std::uint8_t read_tdo() = 0;

  // Hands over the levels (0 or 1) of every sample asked for since the last
  // call, in order, waiting for those still on their way. A lost backend
  // hands over fewer (or none).
  virtual void collect_tdo(std::vector<std::uint8_t>& levels) = 0;

  // One TCK cycle per bit of `data` (bit k of byte k / 8; zeros when null):
  // TCK low with TDI set to the bit and TMS high for the last bit only, then
  // TCK high; a TDO sample after each rising edge when `sample` is set.
  // `held` gives nTRST and nSRST. The same as write() and sample_tdo() per
  // bit, which is what this does; a backend that pays per call does it in one
  // pass.
  virtual void shift(const std::uint8_t* data, std::size_t nbits, PinLevels held, bool sample);

  // Sends the queued writes on: before anything that waits on the wall clock
  // (a reset pulse must last on the wire) and before the end.
  virtual void flush() {}

  // Ends the session with the pins; called once, after the last access.
  virtual void close() {}

  // True once the backend lost the pins for good (a remote server went away,
  // answered nonsense or fell silent), after it said why once. From then on
  // writes go nowhere and samples read as TDO 0.
  virtual bool link_lost() const { return false; }
};

}  // namespace quillox

#endif
