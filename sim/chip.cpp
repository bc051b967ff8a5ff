#include "chip.h"

#include "quillox_chip.h"

namespace qsim {

std::vector<std::string_view> chip_names() { return {"quillox"}; }

std::unique_ptr<Chip> make_chip(std::string_view name, const ChipOptions& options) {
  if (name == "quillox") return std::make_unique<QuilloxChip>(options);
  return nullptr;
}

}  // namespace qsim
