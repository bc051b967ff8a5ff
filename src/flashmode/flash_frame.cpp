#include "flashmode/flash_frame.h"

#include <algorithm>

namespace quillox {

void scan_frame(Tap& tap, FrameBuffer& frame, int nbits, std::initializer_list<std::uint8_t> bytes) {
  std::copy_n(bytes.begin(), std::min(bytes.size(), frame.size()), frame.begin());
  tap.write_dr(frame.data(), nbits);
}

}  // namespace quillox
