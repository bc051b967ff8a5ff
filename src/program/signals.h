#ifndef QUILLOX_PROGRAM_SIGNALS_H
#define QUILLOX_PROGRAM_SIGNALS_H

namespace quillox {

// A write to a pipe whose reader has gone (quillox ... | head) fails with an
// error instead of ending the process, so a flash run is never cut halfway.
// One implementation per platform (signals-posix.cpp, signals-win32.cpp).
void ignore_broken_pipe();

}  // namespace quillox

#endif
