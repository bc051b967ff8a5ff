// A peripheral on a chip's bus: registers read and written by size at offsets inside its
// window, and a clock for the ones that count (timers, UART shifters).
#pragma once
#include <cstdint>

namespace qsim {

class BusDevice {
 public:
  virtual ~BusDevice() = default;
  // `offset` is from the device's base, aligned down to `size` (1, 2 or 4).
  virtual std::uint32_t read(std::uint32_t offset, int size) = 0;
  virtual void write(std::uint32_t offset, std::uint32_t value, int size) = 0;
  // The peripheral clock advanced by `cycles` core clocks.
  virtual void tick(std::uint64_t /*cycles*/) {}
  // Core clocks until the device next changes an output by itself (a timer match), or
  // kNever; the board runs the core no further than that between ticks.
  static constexpr std::uint64_t kNever = ~std::uint64_t{0};
  virtual std::uint64_t cycles_to_event() const { return kNever; }
  // Back to its reset values (the chip's reset released).
  virtual void reset() {}
};

}  // namespace qsim
