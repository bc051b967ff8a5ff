#include "quillox_chip.h"

namespace qsim {

QuilloxChip::QuilloxChip(const ChipOptions& options) : flash_mode_(memory_) {
  memory_.nor = NorFlash(options.flash_id);
}

void QuilloxChip::reset() {
  memory_.nor.hardware_reset();  // the board wires SRST to the NOR flash's RESET#
  flash_mode_.leave();
}

}  // namespace qsim
