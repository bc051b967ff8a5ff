#ifndef QUILLOX_FLASHMODE_FLASH_ERASE_H
#define QUILLOX_FLASHMODE_FLASH_ERASE_H

// Fixed frame sequences on chain 13 (selected by the flash-mode entry) that walk
// the eight flash sectors. Nothing is captured or checked.

#include "tap/tap.h"

namespace quillox {

// Clears the protection of sectors 0 to 7. 42 frames, no idle clocks. Returns 0.
int flash_unprotect(Tap& tap);

// Erases sectors 0 to 7; the last sector waits 3001 idle clocks. 34 frames. Returns 0.
int flash_erase(Tap& tap);

}  // namespace quillox

#endif
