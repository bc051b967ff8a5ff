#ifndef QUILLOX_PORT_PACED_PINS_H
#define QUILLOX_PORT_PACED_PINS_H

// A TCK rate limit for backends that drive the pins directly: a target whose
// core clock is slow (a chip before its PLL is set up) samples TMS and TDI
// reliably only up to a fraction of that clock. Every write waits until half
// a TCK period has passed since the one before, so no TCK phase is shorter.

#include <cstdint>
#include <memory>

#include "port/jtag_pins.h"

namespace quillox {

// `pins` with no TCK phase shorter than half a period at `max_tck_khz`; `pins`
// itself when the limit is 0 (none).
std::unique_ptr<JtagPins> make_paced_pins(std::unique_ptr<JtagPins> pins, unsigned max_tck_khz);

}  // namespace quillox

#endif
