#ifndef QUILLOX_FRONTEND_OUTPUT_H
#define QUILLOX_FRONTEND_OUTPUT_H

// The three output channels of the tool:
//  - the standard error stream carries every message meant for the user;
//  - the standard output carries the JTAG trace and the data a command was asked
//    to show (register dump, memory listing);
//  - "log.txt" carries a copy of the trace and nothing else.
//
// The trace is written for every bit shifted, so both trace sinks are buffered in
// large blocks by this file and never flushed per item. Anything else written to
// the standard output goes through stdout_write() so that it keeps its place
// relative to the trace.

#include <cstdint>
#include <cstdio>
#include <string_view>

// How many -v options were given. Only zero and non-zero are told apart.
int verbose_level();
void set_verbose_level(int level);

// Opens (and empties) the trace log. Returns 0, or -1 when it cannot be created;
// the run then goes on without a log.
int log_open(const char* path);
// Flushes and closes the trace log, if open.
void log_close();
bool log_is_open();

// Writes one trace item to the standard output and to the log. The format holds
// no conversion or exactly one integer conversion, which takes `value`.
void trace_printf(const char* format, std::uint32_t value = 0);
// Fast paths for the fixed items of the per-bit trace.
void trace_text(std::string_view text);
void trace_char(char c);

// Writes data that a command shows (not trace) to the standard output, in order
// with the trace, but not to the log.
void stdout_write(std::string_view text);

// Writes a user message to the standard error stream, printf-style. The trace
// sinks are not flushed for it: messages and trace are separate channels.
void message(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Hands the buffered trace and standard output to the operating system. Called
// before anything that waits and before the program ends.
void output_flush();

// Sends the standard-output channel to another stream (tests keep the trace out
// of their own output this way). Null restores the standard output.
void output_redirect_stdout_for_test(std::FILE* stream);

#endif
