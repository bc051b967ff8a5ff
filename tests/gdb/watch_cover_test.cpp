#include "gdb/watch_cover.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace quillox {

namespace {

// The two units as the ARM7TDMI's EmbeddedICE compares a data access: address
// and control under their masks; unit 0 sees unit 1's match on its RANGE
// input; a unit signals only when enabled.
struct Access {
  std::uint32_t address;
  std::uint32_t size;  // 1, 2 or 4
  bool write;
};

bool unit_matches(const WatchUnitSetting& unit, const Access& access, bool range_in) {
  const std::uint32_t mas = access.size == 4 ? 2 : access.size == 2 ? 1 : 0;
  const std::uint32_t signals = (access.write ? 1u : 0u) | (mas << 1) | 0x08u | (range_in ? 0x80u : 0u);
  return ((access.address ^ unit.address_value) & ~unit.address_mask) == 0 &&
         ((signals ^ unit.control_value) & ~unit.control_mask & 0xFF) == 0;
}

bool cover_matches(const WatchCover& cover, const Access& access) {
  const WatchUnitSetting unused{};
  const WatchUnitSetting& zero = cover.settings[0];
  const WatchUnitSetting& one = cover.settings.size() > 1 ? cover.settings[1] : unused;
  const bool one_match = cover.settings.size() > 1 && unit_matches(one, access, false);
  const bool zero_hit = (zero.control_value & 0x100) != 0 && unit_matches(zero, access, one_match);
  const bool one_hit = (one.control_value & 0x100) != 0 && one_match;
  return zero_hit || one_hit;
}

// Every aligned access of each size and direction in [from, to) that matches
// when it should not, or does not when it should.
std::string wrong_matches(const WatchCover& cover, WatchDirection direction, std::uint32_t start, std::uint32_t length,
                          std::uint32_t from, std::uint32_t to) {
  std::string wrong;
  for (std::uint32_t size : {1u, 2u, 4u}) {
    for (std::uint32_t address = from; address < to; address += size) {
      for (bool write : {false, true}) {
        const bool touches = address < start + length && address + size > start;
        const bool wanted =
            touches && (direction == WatchDirection::Access || write == (direction == WatchDirection::Write));
        if (cover_matches(cover, {address, size, write}) == wanted) continue;
        wrong += (write ? " write" : " read") + std::to_string(size) + "@" + std::to_string(address - from);
      }
    }
  }
  return wrong;
}

// Exact covers match every access that touches the range and nothing else, in
// either direction; ranges the two units cannot cover exactly have none.
TEST(WatchCover, ExactCoversMatchExactlyTheAccessesThatTouchTheRange) {
  struct Case {
    std::uint32_t address;
    std::uint32_t length;
    bool exact;
    std::size_t units;
  };
  const Case cases[] = {
      {0x40000100, 4, true, 1}, {0x40000100, 16, true, 1},    {0x40000100, 1, true, 1},  // one block, any size
      {0x40000101, 1, true, 2}, {0x40000102, 1, true, 2},     {0x40000103, 1, false, 0}, {0x40000100, 2, true, 1},
      {0x40000102, 2, true, 2}, {0x40000101, 2, false, 0},    {0x40000101, 3, true, 2},  {0x40000100, 3, true, 2},
      {0x40000100, 8, true, 1}, {0x40000104, 8, true, 2},     {0x40000b28, 5, true, 2},  {0x40000100, 12, true, 2},
      {0x40000100, 6, true, 2}, {0x40000b28, 0x1f, false, 0},
  };
  for (const Case& c : cases) {
    for (WatchDirection direction : {WatchDirection::Write, WatchDirection::Read, WatchDirection::Access}) {
      SCOPED_TRACE(std::to_string(c.address) + "+" + std::to_string(c.length) + " direction " +
                   std::to_string(static_cast<int>(direction)));
      WatchCover cover;
      ASSERT_EQ(exact_watch_cover(direction, c.address, c.length, cover), c.exact);
      if (!c.exact) continue;
      EXPECT_EQ(cover.settings.size(), c.units);
      EXPECT_EQ(wrong_matches(cover, direction, c.address, c.length, 0x40000000, 0x40000300), "");
    }
  }
}

// Where no exact cover exists, the widened one holds the range and more: the
// 5 bytes at 0x40000b26 give the aligned 16 around them.
TEST(WatchCover, TheWidenedCoverIsTheSmallestAlignedBlockHoldingTheRange) {
  const WatchCover cover = widened_watch_cover(WatchDirection::Write, 0x40000b26, 5);
  ASSERT_EQ(cover.settings.size(), 1u);
  EXPECT_FALSE(cover.exact);
  EXPECT_EQ(cover.settings[0].address_value, 0x40000b20u);
  EXPECT_EQ(cover.settings[0].address_mask, 0xFu);
  EXPECT_TRUE(cover_matches(cover, {0x40000b28, 1, true}));
  EXPECT_TRUE(cover_matches(cover, {0x40000b2c, 4, true}));  // a neighbour: filtered by value on the host
  EXPECT_FALSE(cover_matches(cover, {0x40000b30, 4, true}));
  EXPECT_FALSE(cover_matches(cover, {0x40000b28, 4, false}));
}

}  // namespace

}  // namespace quillox
