#include "gdb/target.h"

#include <gtest/gtest.h>

namespace quillox {

namespace {

TEST(GdbMemoryMap, RangesInsideOneRegionOnly) {
  struct Case {
    std::uint32_t address;
    std::uint32_t length;
    bool inside;
  };
  const Case cases[] = {
      {0x40000000, 4, true},  {0x4000FFFC, 4, true},  {0x4000FFFD, 4, false},  // runs past the end of RAM
      {0x40010000, 1, false}, {0x3FFFFFFF, 2, false}, {0x00000000, 0x40000, true}, {0x00040000, 4, false},
      {0x801FFFFE, 2, true},  {0x80200000, 1, false}, {0xFFFFFFFF, 2, false},  // wraps
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_region(c.address, c.length) != nullptr, c.inside) << std::hex << c.address << "+" << c.length;
  }
}

TEST(GdbMemoryMap, NorSectorsCoverTheWholePart) {
  const MemoryRegion* nor = find_region(0x80000000, 1);
  ASSERT_NE(nor, nullptr);
  EXPECT_EQ(nor->kind, RegionKind::Flash);
  std::uint64_t covered = 0;
  for (const auto& [size, count] : nor->sectors) covered += std::uint64_t{size} * count;
  EXPECT_EQ(covered, nor->size);
  const std::string xml = memory_map_xml();
  EXPECT_NE(xml.find("<memory type=\"ram\" start=\"0x40000000\" length=\"0x10000\"/>"), std::string::npos);
  EXPECT_NE(xml.find("start=\"0x80010000\" length=\"0x1f0000\"><property name=\"blocksize\">0x10000"),
            std::string::npos);
}

}  // namespace

}  // namespace quillox
