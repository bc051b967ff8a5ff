#ifndef QUILLOX_PROGRAM_PROGRAM_H
#define QUILLOX_PROGRAM_PROGRAM_H

namespace quillox {

// One run of the program: trace log, options, adapter, the one command, and the
// shut-down that leaves a halted core with its registers and the reset line
// released. Returns the exit status.
int run_program(int argc, const char* const* argv);

}  // namespace quillox

#endif
