#include "gdb/target.h"

#include <gtest/gtest.h>

namespace quillox {

namespace {

TEST(GdbMemoryMap, RangesInsideOneRegionOnly) {
  const Board board = simulated_board();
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
    EXPECT_EQ(board.find_region(c.address, c.length) != nullptr, c.inside) << std::hex << c.address << "+" << c.length;
  }
}

TEST(GdbMemoryMap, NorSectorsCoverTheWholePart) {
  const Board board = simulated_board();
  const MemoryRegion* nor_region = board.find_region(0x80000000, 1);
  ASSERT_NE(nor_region, nullptr);
  EXPECT_EQ(nor_region->kind, RegionKind::Flash);
  const FlashBank* nor = board.find_bank(0x80000000);
  ASSERT_NE(nor, nullptr);
  std::uint64_t covered = 0;
  for (const auto& [size, count] : nor->sectors) covered += std::uint64_t{size} * count;
  EXPECT_EQ(covered, nor->size);
  const std::string xml = memory_map_xml(board);
  EXPECT_NE(xml.find("<memory type=\"ram\" start=\"0x40000000\" length=\"0x10000\"/>"), std::string::npos);
  EXPECT_NE(xml.find("start=\"0x80010000\" length=\"0x1f0000\"><property name=\"blocksize\">0x10000"),
            std::string::npos);
}

// The default board's document, whole: what GDB received before boards were data.
TEST(GdbMemoryMap, DefaultBoardDocumentIsUnchanged) {
  EXPECT_EQ(memory_map_xml(simulated_board()),
            "<?xml version=\"1.0\"?>\n"
            "<!DOCTYPE memory-map PUBLIC \"+//IDN gnu.org//DTD GDB Memory Map V1.0//EN\" "
            "\"http://sourceware.org/gdb/gdb-memory-map.dtd\">\n<memory-map>\n"
            "<memory type=\"flash\" start=\"0x00000000\" length=\"0x40000\"><property "
            "name=\"blocksize\">0x8000</property></memory>\n"
            "<memory type=\"ram\" start=\"0x40000000\" length=\"0x10000\"/>\n"
            "<memory type=\"flash\" start=\"0x80000000\" length=\"0x4000\"><property "
            "name=\"blocksize\">0x4000</property></memory>\n"
            "<memory type=\"flash\" start=\"0x80004000\" length=\"0x4000\"><property "
            "name=\"blocksize\">0x2000</property></memory>\n"
            "<memory type=\"flash\" start=\"0x80008000\" length=\"0x8000\"><property "
            "name=\"blocksize\">0x8000</property></memory>\n"
            "<memory type=\"flash\" start=\"0x80010000\" length=\"0x1f0000\"><property "
            "name=\"blocksize\">0x10000</property></memory>\n"
            "</memory-map>\n");
}

// Every region of a board is in its document: io as ram, rom as rom, flash
// that no bank covers as rom, banks by their sectors.
TEST(GdbMemoryMap, EveryRegionOfABoardIsInItsDocument) {
  Board board;
  board.regions = {{"flash", 0, 0x80000, RegionKind::Flash},
                   {"ram", 0x40000000, 0x8000, RegionKind::Ram},
                   {"boot", 0x7FFFD000, 0x3000, RegionKind::Rom},
                   {"vpb", 0xE0000000, 0x200000, RegionKind::Io}};
  FlashBank bank;
  bank.base = 0;
  bank.size = 0x7D000;
  bank.sectors = {{0x1000, 8}, {0x8000, 14}, {0x1000, 5}};
  board.banks = {bank};
  const std::string xml = memory_map_xml(board);
  for (const char* element : {
           "<memory type=\"flash\" start=\"0x00000000\" length=\"0x8000\"><property name=\"blocksize\">0x1000",
           "<memory type=\"flash\" start=\"0x00008000\" length=\"0x70000\"><property name=\"blocksize\">0x8000",
           "<memory type=\"flash\" start=\"0x00078000\" length=\"0x5000\"><property name=\"blocksize\">0x1000",
           "<memory type=\"rom\" start=\"0x0007d000\" length=\"0x3000\"/>",
           "<memory type=\"rom\" start=\"0x7fffd000\" length=\"0x3000\"/>",
           "<memory type=\"ram\" start=\"0xe0000000\" length=\"0x200000\"/>",
       }) {
    EXPECT_NE(xml.find(element), std::string::npos) << element;
  }
}

}  // namespace

}  // namespace quillox
