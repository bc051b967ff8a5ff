#ifndef QUILLOX_FLASHMODE_PAGE_PLAN_H
#define QUILLOX_FLASHMODE_PAGE_PLAN_H

// Which pages of the chain-programmed flash a write must touch. Programming a
// row ANDs it into the flash: it can clear bits, never set them. The only
// erase is the whole-flash sequence (all eight sectors, one wait at the end).
// So a page whose new contents only clear bits is programmed over what it
// holds, and a page that needs any bit from 0 back to 1 needs the whole flash
// erased and every page that is not blank written back.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quillox {

struct ChainPagePlan {
  bool erase_whole = false;        // some page needs a bit set back to 1
  std::vector<std::size_t> pages;  // the pages to program, ascending
};

// `current` and `wanted` are the same pages (whole pages of 256 bytes), as the
// flash holds them and as they are to be. Without an erase the pages to
// program are those that differ; with one, those whose wanted contents are not
// all 0xFF (an erased page already holds those).
ChainPagePlan plan_chain_pages(std::span<const std::uint8_t> current, std::span<const std::uint8_t> wanted);

}  // namespace quillox

#endif
