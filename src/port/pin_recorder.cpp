#include "port/pin_recorder.h"

#include <string>
#include <utility>
#include <vector>

namespace quillox {

namespace {

constexpr char level(bool high) { return high ? '1' : '0'; }

class PinRecorder final : public JtagPins {
 public:
  PinRecorder(std::unique_ptr<JtagPins> pins, VcdWriter& wave) : pins_(std::move(pins)), wave_(wave) {}
  ~PinRecorder() override { emit(events_.size(), true); }
  PinRecorder(const PinRecorder&) = delete;
  PinRecorder& operator=(const PinRecorder&) = delete;

  Status open() override { return pins_->open(); }

  void write(PinLevels levels) override {
    pins_->write(levels);
    events_.push_back({wave_.now(), levels, kNoSample});
    // TCK low: the target puts out its next TDO bit here.
    if ((levels & kPinTck) == 0) falling_ = events_.size() - 1;
    emit_before_last_fall();
  }

  std::uint8_t read_tdo() override {
    const std::uint8_t value = pins_->read_tdo();
    attach_sample(value);
    return value;
  }

  void sample_tdo() override {
    pins_->sample_tdo();
    queued_.push_back(attach_sample(kPending));
  }

  void collect_tdo(std::vector<std::uint8_t>& levels) override {
    pins_->collect_tdo(levels);
    for (std::size_t k = 0; k < queued_.size(); ++k) {
      // Events already written (a close came first) take no answer.
      if (queued_[k] < written_) continue;
      events_[queued_[k] - written_].sample = k < levels.size() ? levels[k] : kNoAnswer;
    }
    queued_.clear();
    emit_before_last_fall();
  }

  void flush() override {
    pins_->flush();
    emit(events_.size(), false);
    wave_.flush();
  }

  bool link_lost() const override { return pins_->link_lost(); }

  void close() override {
    pins_->close();
    emit(events_.size(), true);
    wave_.flush();
  }

 private:
  // An event's TDO sample: a level (0 or 1), or one of these.
  static constexpr int kNoSample = -3;  // none was taken after this edge
  static constexpr int kPending = -1;   // queued, not collected yet
  static constexpr int kNoAnswer = -2;  // the backend gave none
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  struct Event {
    std::uint64_t time;
    PinLevels levels;
    int sample;
  };

  // Gives the last falling edge still held a TDO sample (a level, or
  // kPending); when that one is written already or has one, the sample shows
  // from now on. Returns the event's number counted from the first event.
  std::size_t attach_sample(int sample) {
    if (falling_ == kNone || events_[falling_].sample != kNoSample) {
      events_.push_back({wave_.now(), events_.empty() ? levels_ : events_.back().levels, kNoSample});
      falling_ = events_.size() - 1;
    }
    events_[falling_].sample = sample;
    return written_ + falling_;
  }

  // The last falling edge is held back: a TDO sample may still come for it.
  void emit_before_last_fall() { emit(falling_ == kNone ? events_.size() : falling_, false); }

  // Writes the first `limit` held events, stopping at one whose sample is
  // still pending unless `all` (nothing more will come), and forgets them.
  void emit(std::size_t limit, bool all) {
    std::size_t count = 0;
    for (; count < limit; ++count) {
      const Event& event = events_[count];
      if (event.sample == kPending && !all) break;
      levels_ = event.levels;
      wave_.change(event.time, kWaveTck, level((event.levels & kPinTck) != 0));
      wave_.change(event.time, kWaveTms, level((event.levels & kPinTms) != 0));
      wave_.change(event.time, kWaveTdi, level((event.levels & kPinTdi) != 0));
      wave_.change(event.time, kWaveReset, level((event.levels & kPinNsrst) != 0));
      if (event.sample >= 0) wave_.change(event.time, kWaveTdo, level(event.sample != 0));
    }
    if (count == 0) return;
    events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(count));
    written_ += count;
    falling_ = falling_ != kNone && falling_ >= count ? falling_ - count : kNone;
  }

  std::unique_ptr<JtagPins> pins_;
  VcdWriter& wave_;
  // The levels as last written to the file (the reset line released before any).
  PinLevels levels_ = kPinNtrst | kPinNsrst;
  // Changes not written yet, oldest first; how many were written before them;
  // the last falling edge among them.
  std::vector<Event> events_;
  std::size_t written_ = 0;
  std::size_t falling_ = kNone;
  // For each sample queued since the last collection, the number of the event
  // it belongs to.
  std::vector<std::size_t> queued_;
};

}  // namespace

std::unique_ptr<VcdWriter> make_pin_waveform(std::FILE* stream) {
  std::vector<std::string> names(kWaveSignals);
  names[kWaveTck] = "TCK";
  names[kWaveTms] = "TMS";
  names[kWaveTdi] = "TDI";
  names[kWaveTdo] = "TDO";
  names[kWaveReset] = "nRESET";
  return std::make_unique<VcdWriter>(stream, "jtag", names);
}

std::unique_ptr<JtagPins> make_pin_recorder(std::unique_ptr<JtagPins> pins, VcdWriter& wave) {
  return std::make_unique<PinRecorder>(std::move(pins), wave);
}

}  // namespace quillox
