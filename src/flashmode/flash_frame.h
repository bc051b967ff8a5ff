#ifndef QUILLOX_FLASHMODE_FLASH_FRAME_H
#define QUILLOX_FLASHMODE_FLASH_FRAME_H

// The chain-13 frame buffer shared by unprotect, erase, program and read-back:
// room for the widest frame (132 bits). A frame sets the bytes it shifts; the
// bytes it does not name keep what the previous frame left.

#include <array>
#include <cstdint>
#include <initializer_list>

#include "tap/tap.h"

namespace quillox {

using FrameBuffer = std::array<std::uint8_t, 17>;

// Puts `bytes` at the start of the buffer and shifts the first `nbits` bits.
void scan_frame(Tap& tap, FrameBuffer& frame, int nbits, std::initializer_list<std::uint8_t> bytes);

}  // namespace quillox

#endif
