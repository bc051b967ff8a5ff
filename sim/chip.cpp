#include "chip.h"

#include "lpc2148_chip.h"
#include "quillox_chip.h"

namespace qsim {

std::vector<std::string_view> chip_names() { return {"quillox", "lpc2148"}; }

std::unique_ptr<Chip> make_chip(std::string_view name, const ChipOptions& options) {
  if (name == "quillox") return std::make_unique<QuilloxChip>(options);
  if (name == "lpc2148") return std::make_unique<Lpc2148Chip>(options);
  return nullptr;
}

}  // namespace qsim
