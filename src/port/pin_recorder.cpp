#include "port/pin_recorder.h"

#include <string>
#include <utility>
#include <vector>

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
    if (address == status_address()) {
      attach_sample(value);
    }
    return value;
  }

  void queue_read(std::uint16_t address) override {
    port_->queue_read(address);
    queued_.push_back(address == status_address() ? attach_sample(kPending) : kNoSample);
  }

  void collect_reads(std::vector<std::uint8_t>& answers) override {
    port_->collect_reads(answers);
    for (std::size_t k = 0; k < queued_.size(); ++k) {
      if (queued_[k] != kNoSample) samples_[queued_[k]] = k < answers.size() ? answers[k] : kNoAnswer;
    }
    queued_.clear();
    emit_before_last_fall();
  }

  void flush() override {
    port_->flush();
    emit(events_.size(), false);
    wave_.flush();
  }

  void close() override {
    port_->close();
    emit(events_.size(), true);
    wave_.flush();
  }

 private:
  static constexpr std::size_t kNoSample = static_cast<std::size_t>(-1);
  static constexpr int kPending = -1;   // queued, not collected yet
  static constexpr int kNoAnswer = -2;  // the backend gave none

  struct Event {
    std::uint64_t time;
    std::uint8_t data;
    std::size_t sample;  // index into samples_, or kNoSample
  };

  std::uint16_t status_address() const { return static_cast<std::uint16_t>(base_ + 1); }

  // Adds a TDO sample (a status byte, or kPending) to the last falling edge
  // still held; when that one is written already, it shows from now on.
  std::size_t attach_sample(int status) {
    samples_.push_back(status);
    const std::size_t sample = samples_.size() - 1;
    if (falling_ != kNoSample && events_[falling_].sample == kNoSample) {
      events_[falling_].sample = sample;
    } else {
      events_.push_back({wave_.now(), events_.empty() ? data_ : events_.back().data, sample});
    }
    return sample;
  }

  // The last falling edge is held back: a TDO sample may still be added to it.
  void emit_before_last_fall() { emit(falling_ == kNoSample ? events_.size() : falling_, false); }

  // Writes the first `limit` held events, stopping at one whose sample is
  // still pending unless `all` (nothing more will come), and forgets them.
  void emit(std::size_t limit, bool all) {
    std::size_t count = 0;
    for (; count < limit; ++count) {
      const Event& event = events_[count];
      const int status = event.sample == kNoSample ? kNoAnswer : samples_[event.sample];
      if (status == kPending && !all) break;
      data_ = event.data;
      wave_.change(event.time, kPinTck, level((event.data & kTck) != 0));
      wave_.change(event.time, kPinTms, level((event.data & kTms) != 0));
      wave_.change(event.time, kPinTdi, level((event.data & kTdi) != 0));
      wave_.change(event.time, kPinReset, level((event.data & kReleased) != 0));
      if (status >= 0) wave_.change(event.time, kPinTdo, level((status & kTdoInverted) == 0));
    }
    if (count == 0) return;
    events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(count));
    falling_ = falling_ != kNoSample && falling_ >= count ? falling_ - count : kNoSample;
    // Every sample still wanted belongs to a held event.
    if (events_.empty() && queued_.empty()) samples_.clear();
  }

  std::unique_ptr<PortIo> port_;
  VcdWriter& wave_;
  std::uint16_t base_ = 0;
  // The data register as last written to the file.
  std::uint8_t data_ = kReleased;
  // Changes not written yet, oldest first, and the last falling edge among them.
  std::vector<Event> events_;
  std::size_t falling_ = kNoSample;
  // Status bytes of the TDO samples since the last was written.
  std::vector<int> samples_;
  // The sample of each queued read, in order (kNoSample for other addresses).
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
