// The default chip: the invented quillox board (memory.h has its map), with the external NOR
// flash and the flash-programming scan chains. No interrupt sources.
#pragma once
#include "chip.h"
#include "flash_mode.h"
#include "memory.h"

namespace qsim {

class QuilloxChip final : public Chip {
 public:
  explicit QuilloxChip(const ChipOptions& options);
  std::string_view name() const override { return "quillox"; }
  std::uint32_t idcode() const override { return 0x3F0F0F0F; }
  Bus& bus() override { return memory_; }
  void reset() override;
  Memory* board_memory() override { return &memory_; }
  FlashMode* flash_mode() override { return &flash_mode_; }

 private:
  Memory memory_;
  FlashMode flash_mode_;
};

}  // namespace qsim
