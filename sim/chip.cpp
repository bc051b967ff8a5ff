#include "chip.h"

#include "at91sam7s_chip.h"
#include "lpc2148_chip.h"
#include "quillox_chip.h"

namespace qsim {

std::vector<std::string_view> chip_names() { return {"quillox", "lpc2148", "at91sam7s256"}; }

std::unique_ptr<Chip> make_chip(std::string_view name, const ChipOptions& options) {
  if (name == "quillox") return std::make_unique<QuilloxChip>(options);
  if (name == "lpc2148") return std::make_unique<Lpc2148Chip>(options);
  if (name == "at91sam7s256") return std::make_unique<At91Sam7sChip>(options);
  return nullptr;
}

}  // namespace qsim
