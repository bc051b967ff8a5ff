#ifndef QUILLOX_PORT_PARALLEL_PORT_H
#define QUILLOX_PORT_PARALLEL_PORT_H

// A JTAG cable on a PC parallel port: which register bit is which pin is data
// (a wiring), used by every parallel-port backend alike. The Wiggler's wiring
// is written here and nowhere else.

#include <cstdint>
#include <memory>

#include "port/jtag_pins.h"
#include "port/port_io.h"

namespace quillox {

struct ParallelPortWiring {
  // The data-register bit that drives each output (0: the output is not wired).
  std::uint8_t tck;
  std::uint8_t tms;
  std::uint8_t tdi;
  std::uint8_t ntrst;
  std::uint8_t nsrst;
  // The status-register bit that TDO reads on, and whether the port inverts it.
  std::uint8_t tdo;
  bool tdo_inverted;
};

// The Wiggler as this tool drives it: data bit 0 the target reset (nSRST, 1 =
// released), bit 1 TMS, bit 2 TCK, bit 3 TDI, bits 4-7 always 0 (nTRST is not
// driven); status bit 7 (BUSY) is TDO, which the port inverts.
inline constexpr ParallelPortWiring kWiggler{
    .tck = 0x04, .tms = 0x02, .tdi = 0x08, .ntrst = 0x00, .nsrst = 0x01, .tdo = 0x80, .tdo_inverted = true};

// The data-register byte that drives `levels` through `wiring`.
constexpr std::uint8_t data_register_for(const ParallelPortWiring& wiring, PinLevels levels) {
  std::uint8_t value = 0;
  if ((levels & kPinTck) != 0) value |= wiring.tck;
  if ((levels & kPinTms) != 0) value |= wiring.tms;
  if ((levels & kPinTdi) != 0) value |= wiring.tdi;
  if ((levels & kPinNtrst) != 0) value |= wiring.ntrst;
  if ((levels & kPinNsrst) != 0) value |= wiring.nsrst;
  return value;
}

// The TDO level (0 or 1) a status-register byte shows through `wiring`.
constexpr std::uint8_t tdo_from_status(const ParallelPortWiring& wiring, std::uint8_t status) {
  const bool bit = (status & wiring.tdo) != 0;
  return bit != wiring.tdo_inverted ? 1 : 0;
}

// The pins of a cable wired as `wiring` on the port `registers` reaches at `base`.
std::unique_ptr<JtagPins> make_parallel_port_pins(std::unique_ptr<PortIo> registers, std::uint16_t base,
                                                  const ParallelPortWiring& wiring = kWiggler);

}  // namespace quillox

#endif
