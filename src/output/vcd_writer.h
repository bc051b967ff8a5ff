#ifndef QUILLOX_OUTPUT_VCD_WRITER_H
#define QUILLOX_OUTPUT_VCD_WRITER_H

// A Value Change Dump (IEEE 1364) of a few one-bit signals in one scope, as
// GTKWave, PulseView and sigrok read it. Times are nanoseconds of a monotonic
// clock from the moment the writer was made. The text goes out in large blocks,
// and at least once a second of recorded time, always as whole lines: a run
// killed mid-way leaves a file whose complete part a viewer still opens.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "output/output.h"

namespace quillox {

class VcdWriter {
 public:
  // Takes `stream` (closed by close() or the destructor) and writes the header:
  // `scope` with one wire per name, a 1 ns timescale, every signal unknown (x)
  // at time 0. A write the stream refuses (a full disk) is said once on
  // `loss_report` and the rest of the waveform is dropped.
  VcdWriter(std::FILE* stream, const std::string& scope, const std::vector<std::string>& names,
            std::FILE* loss_report = stderr);
  ~VcdWriter() { close(); }
  VcdWriter(const VcdWriter&) = delete;
  VcdWriter& operator=(const VcdWriter&) = delete;

  // Nanoseconds since the writer was made, always later than the time last
  // returned: two events never share a time, so an edge never vanishes.
  std::uint64_t now();

  // Signal `index` takes `value` ('0', '1' or 'x') at `time` (not earlier than
  // any time given before). Nothing is written when it keeps its value.
  void change(std::uint64_t time, std::size_t index, char value) {
    if (values_[index] == value) return;
    write_change(time, index, value);
  }

  // Hands what is held to the operating system.
  void flush() { sink_.flush(); }
  // Writes the time of the end, flushes and closes the stream. Idempotent.
  void close();
  // True once a write or the close failed: the file lacks part of the waveform.
  bool lost() const { return lost_ || sink_.lost(); }

 private:
  void write_change(std::uint64_t time, std::size_t index, char value);

  std::FILE* stream_;
  std::FILE* loss_report_;
  BlockSink sink_;
  bool lost_ = false;
  std::vector<char> values_;
  std::vector<std::string> codes_;
  std::uint64_t time_written_ = 0;
  std::uint64_t last_time_ = 0;
  std::uint64_t next_flush_ = 0;
  std::chrono::steady_clock::time_point origin_ = std::chrono::steady_clock::now();
};

}  // namespace quillox

#endif
