#include "port/paced_pins.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace quillox {

namespace {

using Clock = std::chrono::steady_clock;

// Notes when each write reached the pins.
class TimedPins final : public JtagPins {
 public:
  explicit TimedPins(std::vector<Clock::time_point>& writes) : writes_(writes) {}
  Status open() override { return {}; }
  void write(PinLevels) override { writes_.push_back(Clock::now()); }
  void sample_tdo() override {}
  std::uint8_t read_tdo() override { return 0; }
  void collect_tdo(std::vector<std::uint8_t>&) override {}

 private:
  std::vector<Clock::time_point>& writes_;
};

}  // namespace

// No TCK phase is shorter than half a period at the limit, in single writes
// and in the writes of a scan; without a limit the pins are not wrapped.
TEST(PacedPins, NoPhaseIsShorterThanHalfAPeriodAtTheLimit) {
  std::vector<Clock::time_point> writes;
  auto unpaced = std::make_unique<TimedPins>(writes);
  JtagPins* raw = unpaced.get();
  EXPECT_EQ(make_paced_pins(std::move(unpaced), 0).get(), raw);

  std::unique_ptr<JtagPins> pins = make_paced_pins(std::make_unique<TimedPins>(writes), 50);  // 10 us a phase
  pins->write(kPinNtrst | kPinNsrst);
  const std::vector<std::uint8_t> data = {0xA5, 0x3C, 0xFF, 0x00};
  pins->shift(data.data(), 32, kPinNtrst | kPinNsrst, false);
  ASSERT_EQ(writes.size(), 1u + 2 * 32);
  for (std::size_t k = 1; k < writes.size(); ++k) {
    EXPECT_GE(writes[k] - writes[k - 1], std::chrono::microseconds(10)) << "write " << k;
  }
}

}  // namespace quillox
