#include "port/jtag_pins.h"

namespace quillox {

void JtagPins::shift(const std::uint8_t* data, std::size_t nbits, PinLevels held, bool sample) {
  const auto kept = static_cast<PinLevels>(held & (kPinNtrst | kPinNsrst));
  for (std::size_t k = 0; k < nbits; ++k) {
    auto levels = kept;
    if (data != nullptr && ((data[k / 8] >> (k % 8)) & 1) != 0) levels |= kPinTdi;
    if (k + 1 == nbits) levels |= kPinTms;
    write(levels);
    write(static_cast<PinLevels>(levels | kPinTck));
    if (sample) sample_tdo();
  }
}

}  // namespace quillox
