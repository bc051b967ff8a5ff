#include "port/pin_recorder.h"

#include <string>
#include <utility>
#include <vector>

namespace quillox {

namespace {

// The data register's bits (see cable.h).
constexpr std::uint8_t kReleased = 0x01;
constexpr std::uint8_t kTms = 0x02;
constexpr std::uint8_t kTck = 0x04;
constexpr std::uint8_t kTdi = 0x08;
constexpr std::uint8_t kTdoInverted = 0x80;

constexpr char level(bool high) { return high ? '1' : '0'; }

class PinRecorder final : public PortIo {
 public:
  PinRecorder(std::unique_ptr<PortIo> port, VcdWriter& wave) : port_(std::move(port)), wave_(wave) {}
  ~PinRecorder() override { emit(events_.size(), true); }
  PinRecorder(const PinRecorder&) = delete;
  PinRecorder& operator=(const PinRecorder&) = delete;

  int open(std::uint16_t base, std::string& why) override {
    base_ = base;
    return port_->open(base, why);
  }

  void write_byte(std::uint16_t address, std::uint8_t value) override {
    port_->write_byte(address, value);
    if (address != base_) return;
    events_.push_back({wave_.now(), value, kNoSample});
    // TCK low: the target puts out its next TDO bit here.
    if ((value & kTck) == 0) falling_ = events_.size() - 1;
    emit_before_last_fall();
  }

  std::uint8_t read_byte(std::uint16_t address) override {
    const std::uint8_t value = port_->read_byte(address);
    if (address == status_address()) attach_sample(value);
    return value;
  }

  void queue_read(std::uint16_t address) override {
    port_->queue_read(address);
    queued_.push_back(address == status_address() ? attach_sample(kPending) : kNotRecorded);
  }

  void collect_reads(std::vector<std::uint8_t>& answers) override {
    port_->collect_reads(answers);
    for (std::size_t k = 0; k < queued_.size(); ++k) {
      // Events already written (a close came first) take no answer.
      if (queued_[k] == kNotRecorded || queued_[k] < written_) continue;
      events_[queued_[k] - written_].sample = k < answers.size() ? answers[k] : kNoAnswer;
    }
    queued_.clear();
    emit_before_last_fall();
  }

  void flush() override {
    port_->flush();
    emit(events_.size(), false);
    wave_.flush();
  }

  bool link_lost() const override { return port_->link_lost(); }

  void close() override {
    port_->close();
    emit(events_.size(), true);
    wave_.flush();
  }

 private:
  // An event's TDO sample: a status byte, or one of these.
  static constexpr int kNoSample = -3;  // none was taken after this edge
  static constexpr int kPending = -1;   // queued, not collected yet
  static constexpr int kNoAnswer = -2;  // the backend gave none
  static constexpr std::size_t kNotRecorded = static_cast<std::size_t>(-1);

  struct Event {
    std::uint64_t time;
    std::uint8_t data;
    int sample;
  };

  std::uint16_t status_address() const { return static_cast<std::uint16_t>(base_ + 1); }

  // Gives the last falling edge still held a TDO sample (a status byte, or
  // kPending); when that one is written already or has one, the sample shows
  // from now on. Returns the event's number counted from the first event.
  std::size_t attach_sample(int status) {
    if (falling_ == kNotRecorded || events_[falling_].sample != kNoSample) {
      events_.push_back({wave_.now(), events_.empty() ? data_ : events_.back().data, kNoSample});
      falling_ = events_.size() - 1;
    }
    events_[falling_].sample = status;
    return written_ + falling_;
  }

  // The last falling edge is held back: a TDO sample may still come for it.
  void emit_before_last_fall() { emit(falling_ == kNotRecorded ? events_.size() : falling_, false); }

  // Writes the first `limit` held events, stopping at one whose sample is
  // still pending unless `all` (nothing more will come), and forgets them.
  void emit(std::size_t limit, bool all) {
    std::size_t count = 0;
    for (; count < limit; ++count) {
      const Event& event = events_[count];
      if (event.sample == kPending && !all) break;
      data_ = event.data;
      wave_.change(event.time, kPinTck, level((event.data & kTck) != 0));
      wave_.change(event.time, kPinTms, level((event.data & kTms) != 0));
      wave_.change(event.time, kPinTdi, level((event.data & kTdi) != 0));
      wave_.change(event.time, kPinReset, level((event.data & kReleased) != 0));
      if (event.sample >= 0) wave_.change(event.time, kPinTdo, level((event.sample & kTdoInverted) == 0));
    }
    if (count == 0) return;
    events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(count));
    written_ += count;
    falling_ = falling_ != kNotRecorded && falling_ >= count ? falling_ - count : kNotRecorded;
  }

  std::unique_ptr<PortIo> port_;
  VcdWriter& wave_;
  std::uint16_t base_ = 0;
  // The data register as last written to the file.
  std::uint8_t data_ = kReleased;
  // Changes not written yet, oldest first; how many were written before them;
  // the last falling edge among them.
  std::vector<Event> events_;
  std::size_t written_ = 0;
  std::size_t falling_ = kNotRecorded;
  // For each read queued since the last collection, the number of the event
  // its TDO sample belongs to (kNotRecorded for other addresses).
  std::vector<std::size_t> queued_;
};

}  // namespace

std::unique_ptr<VcdWriter> make_pin_waveform(std::FILE* stream) {
  std::vector<std::string> names(kPinSignals);
  names[kPinTck] = "TCK";
  names[kPinTms] = "TMS";
  names[kPinTdi] = "TDI";
  names[kPinTdo] = "TDO";
  names[kPinReset] = "nRESET";
  return std::make_unique<VcdWriter>(stream, "jtag", names);
}

std::unique_ptr<PortIo> make_pin_recorder(std::unique_ptr<PortIo> port, VcdWriter& wave) {
  return std::make_unique<PinRecorder>(std::move(port), wave);
}

}  // namespace quillox
