#include "flashmode/flash_frame.h"

#include <algorithm>
#include <cassert>

namespace quillox {

void scan_frame(Tap& tap, FrameBuffer& frame, int nbits, std::initializer_list<std::uint8_t> bytes) {
  // A frame wider than the buffer would shift bytes from past its end.
  assert(bytes.size() <= frame.size());
  assert(nbits >= 1 && static_cast<std::size_t>(nbits) <= frame.size() * 8);
  std::copy_n(bytes.begin(), std::min(bytes.size(), frame.size()), frame.begin());
  tap.write_dr(frame.data(), nbits);
}

}  // namespace quillox
