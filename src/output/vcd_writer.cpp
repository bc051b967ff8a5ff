#include "output/vcd_writer.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

namespace quillox {

namespace {

// Recorded time between two flushes of the file: what a killed run can lose.
constexpr std::uint64_t kFlushInterval = 1'000'000'000;

// Identifier codes are printable characters from '!' on, one per signal for
// the few signals written here, longer when there are more.
std::string code_for(std::size_t index) {
  std::string code;
  do {
    code += static_cast<char>('!' + index % 94);
    index /= 94;
  } while (index != 0);
  return code;
}

void append_time(std::string& text, std::uint64_t time) {
  text += '#';
  text += std::to_string(time);
  text += '\n';
}

}  // namespace

VcdWriter::VcdWriter(std::FILE* stream, const std::string& scope, const std::vector<std::string>& names,
                     std::FILE* loss_report)
    : stream_(stream),
      loss_report_(loss_report),
      sink_(stream, loss_report, "waveform file"),
      values_(names.size(), 'x') {
  std::string header = "$timescale 1ns $end\n$scope module " + scope + " $end\n";
  for (std::size_t i = 0; i < names.size(); ++i) {
    codes_.push_back(code_for(i));
    header += "$var wire 1 " + codes_[i] + " " + names[i] + " $end\n";
  }
  header += "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
  for (const std::string& code : codes_) header += "x" + code + "\n";
  header += "$end\n";
  sink_.write(header);
  // The header alone is already a file a viewer opens.
  sink_.flush();
  next_flush_ = kFlushInterval;
}

std::uint64_t VcdWriter::now() {
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - origin_);
  const auto time = static_cast<std::uint64_t>(elapsed.count());
  last_time_ = time > last_time_ ? time : last_time_ + 1;
  return last_time_;
}

void VcdWriter::write_change(std::uint64_t time, std::size_t index, char value) {
  if (stream_ == nullptr) return;
  // The lines of one change, built on the stack: this runs for every pin edge.
  char text[48];
  char* end = text;
  if (time != time_written_) {
    // Whole lines only reach the file: flush before a new time stamp.
    if (time >= next_flush_) {
      sink_.flush();
      next_flush_ = time + kFlushInterval;
    }
    *end++ = '#';
    end = std::to_chars(end, text + sizeof text, time).ptr;
    *end++ = '\n';
    time_written_ = time;
  }
  *end++ = value;
  const std::string& code = codes_[index];
  if (code.size() > static_cast<std::size_t>(text + sizeof text - end) - 1) return;
  end = std::copy(code.begin(), code.end(), end);
  *end++ = '\n';
  sink_.write(std::string_view(text, static_cast<std::size_t>(end - text)));
  values_[index] = value;
}

void VcdWriter::close() {
  if (stream_ == nullptr) return;
  std::string end;
  const std::uint64_t time = now();
  append_time(end, time);
  sink_.write(end);
  sink_.flush();
  const bool lost_before = sink_.lost();
  lost_ = lost_ || lost_before;
  sink_.set_stream(nullptr);
  if (std::fclose(stream_) != 0 && !lost_before) {
    if (loss_report_ != nullptr) {
      std::fprintf(loss_report_, "Cannot write to the waveform file (%s); the work goes on without it\n",
                   std::strerror(errno));
    }
    lost_ = true;
  }
  stream_ = nullptr;
}

}  // namespace quillox
