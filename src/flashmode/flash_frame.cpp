#include "flashmode/flash_frame.h"

#include <algorithm>

#include "jtag/tap.h"

void scan_frame(FrameBuffer& frame, int nbits, std::initializer_list<std::uint8_t> bytes) {
  std::copy_n(bytes.begin(), std::min(bytes.size(), frame.size()), frame.begin());
  scan_dr(nullptr, frame.data(), nbits);
}
