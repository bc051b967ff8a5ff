#ifndef QUILLOX_PORT_SLEEP_H
#define QUILLOX_PORT_SLEEP_H

namespace quillox {

// The platform's plain millisecond sleep. A wait within a debug session goes
// through Session::sleep_ms, which first sends out what is held.
void platform_sleep_ms(unsigned milliseconds);

}  // namespace quillox

#endif
