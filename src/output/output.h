#ifndef QUILLOX_OUTPUT_OUTPUT_H
#define QUILLOX_OUTPUT_OUTPUT_H

// The three output channels of one debug session:
//  - the standard error stream carries every message meant for the user;
//  - the standard output carries the JTAG trace and the data a command was asked
//    to show (register dump, memory listing);
//  - the trace log ("log.txt" in the program) carries a copy of the trace and
//    nothing else.
//
// The trace is written for every bit shifted, so both trace sinks are buffered in
// large blocks and never flushed per item. Anything else written to the standard
// output goes through stdout_write() so that it keeps its place relative to the
// trace.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quillox {

// A block buffer in front of a stdio stream. The stream itself is written in
// large blocks only, so its own buffering mode (line buffering on a terminal)
// never costs a system call per trace item. No stream: everything is dropped.
// A stream that refuses a write (the reader of a pipe has gone, the disk is
// full) is dropped from then on, after one message on `loss_report` (if given)
// that names it as `name`; the work goes on without it.
class BlockSink {
 public:
  explicit BlockSink(std::FILE* stream = nullptr, std::FILE* loss_report = nullptr, const char* name = "")
      : stream_(stream), loss_report_(loss_report), name_(name) {}
  BlockSink(const BlockSink&) = delete;
  BlockSink& operator=(const BlockSink&) = delete;

  std::FILE* stream() const { return stream_; }
  // Flushes what is held to the old stream, then writes to `stream`.
  void set_stream(std::FILE* stream) {
    flush();
    stream_ = stream;
    lost_ = false;
  }
  // Where and under which name a refused write is reported (see above).
  void set_loss_report(std::FILE* loss_report, const char* name) {
    loss_report_ = loss_report;
    name_ = name;
  }

  // While `text` is set, blocks are appended to it instead of going to the
  // stream (a server collecting a command's output); null ends that.
  void capture_into(std::string* text) {
    flush();
    capture_ = text;
  }

  void put(char c) {
    if (stream_ == nullptr && capture_ == nullptr) return;
    if (used_ == buffer_.size()) flush();
    buffer_[used_++] = c;
  }
  void write(std::string_view text);
  void flush();
  // True once the stream refused a write and was dropped.
  bool lost() const { return lost_; }

  // Called with true before and false after each block goes to the stream.
  void set_write_guard(std::function<void(bool before)> guard) { guard_ = std::move(guard); }
  // While set, a block goes out only up to its last line end; the rest waits
  // for the next block (a line longer than the buffer goes out whole).
  void hold_partial_lines(bool hold) { hold_partial_lines_ = hold; }

 private:
  // Hands `size` bytes to the stream; drops the stream when it refuses them.
  void send(const char* data, std::size_t size);

  bool open() const { return stream_ != nullptr || capture_ != nullptr; }

  std::FILE* stream_;
  std::string* capture_ = nullptr;
  std::FILE* loss_report_;
  const char* name_;
  bool lost_ = false;
  std::function<void(bool)> guard_;
  bool hold_partial_lines_ = false;
  std::vector<char> buffer_ = std::vector<char>(1 << 16);
  std::size_t used_ = 0;
};

class Output {
 public:
  // Trace and shown data go to `standard_output`, messages to `standard_error`.
  explicit Output(std::FILE* standard_output = stdout, std::FILE* standard_error = stderr);
  ~Output() {
    close_log();
    flush();
  }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // How many -v options were given. Only zero and non-zero are told apart.
  int verbose_level() const { return verbose_level_; }
  bool verbose() const { return verbose_level_ != 0; }
  void set_verbose_level(int level) { verbose_level_ = level; }

  // Opens (and empties) the trace log. Returns 0, or -1 when it cannot be
  // created; the run then goes on without a log.
  int open_log(const char* path);
  // Flushes and closes the trace log, if open.
  void close_log();
  bool log_is_open() const { return log_sink_.stream() != nullptr; }
  // True once a write to the trace log (or its close) failed: the log lacks
  // part of the trace. Said once on the standard error stream when it happens.
  bool log_lost() const { return log_lost_ || log_sink_.lost(); }

  // Sends the standard-output channel to another stream (the held text goes
  // to the old one first). When the stream refuses a write, the channel drops
  // it with one message on the standard error stream; the log goes on.
  void set_stdout(std::FILE* stream);

  // Whether trace items are written at all (on by default). A long-lived
  // server turns the per-bit trace off: it would fill the disk.
  void set_trace_enabled(bool enabled) { trace_enabled_ = enabled; }
  bool trace_enabled() const { return trace_enabled_; }

  // While a capture is on (see OutputCapture), what the channels would show
  // (shown data, trace and messages, in the order written) is collected in
  // `text` instead; the trace log still gets the trace. A capture already on
  // is set aside and given back by end_capture.
  std::string* begin_capture(std::string& text);
  void end_capture(std::string* previous);

  // Writes one trace item to the standard output and to the log. The format
  // holds no conversion or exactly one integer conversion, which takes `value`.
  void trace_printf(const char* format, std::uint32_t value = 0);
  // Fast paths for the fixed items of the per-bit trace.
  void trace_text(std::string_view text) {
    if (!trace_enabled_) return;
    stdout_sink_.write(text);
    log_sink_.write(text);
  }
  void trace_char(char c) {
    if (!trace_enabled_) return;
    stdout_sink_.put(c);
    log_sink_.put(c);
  }

  // Writes data that a command shows (not trace) to the standard output, in
  // order with the trace, but not to the log.
  void stdout_write(std::string_view text) { stdout_sink_.write(text); }

  // Writes text as it is (a program's own error output) to the standard error
  // stream, at once.
  void stderr_write(std::string_view text);

  // Writes a user message to the standard error stream, printf-style. The trace
  // sinks are not flushed for it: messages and trace are separate channels.
  void message(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Whether the standard error stream is a terminal now (see Progress).
  bool stderr_is_terminal() const;
  // Shows `line` as the one progress line on the standard error stream, in
  // place of the one shown before; clear_progress() removes it. A message
  // removes it too, and trace going to the same terminal steps around it.
  void show_progress(const std::string& line);
  void clear_progress();

  // Hands the buffered trace and standard output to the operating system.
  // Called before anything that waits and before the program ends.
  void flush() {
    stdout_sink_.flush();
    log_sink_.flush();
  }

 private:
  int verbose_level_ = 0;
  bool trace_enabled_ = true;
  BlockSink stdout_sink_;
  BlockSink log_sink_;
  std::string log_name_;  // "trace log NAME", for the message when it is lost
  bool log_lost_ = false;
  std::FILE* stderr_;
  // The progress line shown, empty for none; its length is what a redraw or
  // the removal has to cover.
  std::string progress_line_;
  bool stdout_is_terminal_ = false;
  std::string* capture_ = nullptr;
};

// Collects what `out` shows for as long as it lives (a server hands a
// command's messages and data to its client this way).
class OutputCapture {
 public:
  explicit OutputCapture(Output& out) : out_(out), previous_(out.begin_capture(text_)) {}
  ~OutputCapture() { out_.end_capture(previous_); }
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;

  const std::string& text() const { return text_; }

 private:
  Output& out_;
  std::string text_;
  std::string* previous_;
};

}  // namespace quillox

#endif
