#include "flashmode/page_plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace quillox {

namespace {

// Pages of 256 bytes, page i filled with fills[i].
std::vector<std::uint8_t> pages_filled(const std::vector<std::uint8_t>& fills) {
  std::vector<std::uint8_t> bytes;
  for (std::uint8_t fill : fills) bytes.insert(bytes.end(), 256, fill);
  return bytes;
}

struct PlanCase {
  const char* name;
  std::vector<std::uint8_t> current;  // per page, its fill
  std::vector<std::uint8_t> wanted;
  int changed_offset;  // -1, or a byte of `wanted` set to changed_value
  std::uint8_t changed_value;
  bool erase_whole;
  std::vector<std::size_t> pages;
};

}  // namespace

TEST(ChainPagePlan, PagesToProgramFollowTheFlashsOnlyClearingWrites) {
  const std::vector<PlanCase> cases = {
      {"the same contents", {0xFF, 0x12}, {0xFF, 0x12}, -1, 0, false, {}},
      {"an erased page takes data", {0xFF, 0xFF, 0xFF}, {0xFF, 0x12, 0xFF}, -1, 0, false, {1}},
      {"bits only cleared (F0 to 30)", {0xF0, 0x12}, {0x30, 0x12}, -1, 0, false, {0}},
      {"one byte in the middle of page 1, cleared", {0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF}, 300, 0x7F, false, {1}},
      {"one bit back to 1 in page 1: every non-blank page",
       {0x30, 0x30, 0xFF},
       {0x30, 0x30, 0xFF},
       511,
       0x31,
       true,
       {0, 1}},
      {"a smaller value that still sets bits (81 to 7E)", {0x81}, {0x7E}, -1, 0, true, {0}},
      {"a page made blank needs the erase and no write of its own", {0x00, 0x5A}, {0xFF, 0x5A}, -1, 0, true, {1}},
      {"a blank flash that stays blank", {0xFF}, {0xFF}, -1, 0, false, {}},
  };
  for (const PlanCase& c : cases) {
    const std::vector<std::uint8_t> current = pages_filled(c.current);
    std::vector<std::uint8_t> wanted = pages_filled(c.wanted);
    if (c.changed_offset >= 0) wanted[static_cast<std::size_t>(c.changed_offset)] = c.changed_value;
    const ChainPagePlan plan = plan_chain_pages(current, wanted);
    EXPECT_EQ(plan.erase_whole, c.erase_whole) << c.name;
    EXPECT_EQ(plan.pages, c.pages) << c.name;
  }
}

}  // namespace quillox
