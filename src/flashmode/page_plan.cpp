#include "flashmode/page_plan.h"

#include <algorithm>

#include "flashmode/flash_program.h"

namespace quillox {

ChainPagePlan plan_chain_pages(std::span<const std::uint8_t> current, std::span<const std::uint8_t> wanted) {
  ChainPagePlan plan;
  const std::size_t pages = std::min(current.size(), wanted.size()) / FLASH_PAGE_BYTES;
  std::vector<std::size_t> differing;
  for (std::size_t page = 0; page < pages; ++page) {
    const std::size_t first = page * FLASH_PAGE_BYTES;
    bool differs = false;
    for (std::size_t i = first; i < first + FLASH_PAGE_BYTES; ++i) {
      if (current[i] == wanted[i]) continue;
      differs = true;
      // Programming ANDs: a wanted 1 where the flash holds 0 cannot be written.
      if ((current[i] & wanted[i]) != wanted[i]) plan.erase_whole = true;
    }
    if (differs) differing.push_back(page);
  }
  if (!plan.erase_whole) {
    plan.pages = std::move(differing);
    return plan;
  }
  for (std::size_t page = 0; page < pages; ++page) {
    const auto bytes = wanted.subspan(page * FLASH_PAGE_BYTES, FLASH_PAGE_BYTES);
    if (std::any_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b != 0xFF; })) plan.pages.push_back(page);
  }
  return plan;
}

}  // namespace quillox
