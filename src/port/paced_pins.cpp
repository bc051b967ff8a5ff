#include "port/paced_pins.h"

#include <chrono>
#include <utility>

namespace quillox {

namespace {

class PacedPins final : public JtagPins {
 public:
  PacedPins(std::unique_ptr<JtagPins> pins, std::chrono::nanoseconds half_period)
      : pins_(std::move(pins)), half_period_(half_period) {}

  Status open() override { return pins_->open(); }
  void write(PinLevels levels) override {
    // A spin: sleeping would cost far more than the microseconds a phase lasts.
    while (Clock::now() < next_write_) {
    }
    pins_->write(levels);
    next_write_ = Clock::now() + half_period_;
  }
  void sample_tdo() override { pins_->sample_tdo(); }
  std::uint8_t read_tdo() override { return pins_->read_tdo(); }
  void collect_tdo(std::vector<std::uint8_t>& levels) override { pins_->collect_tdo(levels); }
  // shift() is the base class's, one paced write at a time.
  void flush() override { pins_->flush(); }
  void close() override { pins_->close(); }
  bool link_lost() const override { return pins_->link_lost(); }

 private:
  using Clock = std::chrono::steady_clock;
  std::unique_ptr<JtagPins> pins_;
  std::chrono::nanoseconds half_period_;
  Clock::time_point next_write_{};
};

}  // namespace

std::unique_ptr<JtagPins> make_paced_pins(std::unique_ptr<JtagPins> pins, unsigned max_tck_khz) {
  if (max_tck_khz == 0) return pins;
  // Half a period in nanoseconds, rounded up so the rate stays at or below the limit.
  const auto half_period = std::chrono::nanoseconds((500'000 + max_tck_khz - 1) / max_tck_khz);
  return std::make_unique<PacedPins>(std::move(pins), half_period);
}

}  // namespace quillox
