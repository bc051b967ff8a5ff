#ifndef QUILLOX_JTAG_HOST_SLEEP_H
#define QUILLOX_JTAG_HOST_SLEEP_H

// Waits on the wall clock. Everything the program wrote so far goes out first:
// the held port writes (a reset pulse must really be on the wire while the
// program waits) and the buffered trace.
void host_sleep_ms(unsigned milliseconds);

// The platform's plain millisecond sleep.
void platform_sleep_ms(unsigned milliseconds);

#endif
