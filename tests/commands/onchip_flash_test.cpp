#include "commands/onchip_flash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillox {
namespace {

// The stub computes the same CRC on the target: a wrong polynomial, bit order
// or final inversion on the host would make every sector look changed (or,
// worse, none).
TEST(OnchipFlash, Crc32IsZlibs) {
  const std::string text = "123456789";
  EXPECT_EQ(crc32_of(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())), 0xCBF43926u);
  EXPECT_EQ(crc32_of({}), 0u);
}

// The LPC2000 boot loader runs the program only when the eight vector words sum to zero.
TEST(OnchipFlash, VectorChecksumMakesTheVectorsSumToZero) {
  std::vector<std::uint8_t> vectors(32);
  for (std::size_t i = 0; i < vectors.size(); ++i) vectors[i] = static_cast<std::uint8_t>(0x18 + 7 * i);
  const std::uint32_t word = vector_checksum(vectors);
  for (unsigned i = 0; i < 4; ++i) vectors[0x14 + i] = static_cast<std::uint8_t>(word >> (8 * i));
  std::uint32_t sum = 0;
  for (std::size_t offset = 0; offset < 32; offset += 4) {
    sum += static_cast<std::uint32_t>(vectors[offset] | vectors[offset + 1] << 8 | vectors[offset + 2] << 16) |
           static_cast<std::uint32_t>(vectors[offset + 3]) << 24;
  }
  EXPECT_EQ(sum, 0u);
  // The old word at 0x14 does not count.
  vectors[0x14] ^= 0xFF;
  EXPECT_EQ(vector_checksum(vectors), word);
}

// The LPC2148's sector table: 4 KiB, 32 KiB, 4 KiB runs.
TEST(OnchipFlash, BlankUnitsFollowTheSectorTable) {
  FlashBank bank;
  bank.base = 0;
  bank.size = 0x7D000;
  bank.driver = FlashDriver::Lpc2000Iap;
  bank.sectors = {{0x1000, 8}, {0x8000, 14}, {0x1000, 5}};
  struct Case {
    std::uint32_t address;
    std::uint64_t length;
    std::vector<std::uint32_t> starts;
    std::vector<std::size_t> sizes;
  };
  const std::vector<Case> cases{
      {0x0, 1, {0x0}, {0x1000}},
      {0x7FFF, 2, {0x7000, 0x8000}, {0x1000, 0x8000}},          // across the 4 KiB / 32 KiB border
      {0x77FFF, 0x1001, {0x70000, 0x78000}, {0x8000, 0x1000}},  // across the 32 KiB / 4 KiB border
      {0x7C000, 0x10000, {0x7C000}, {0x1000}},                  // cut at the bank's end
      {0x7D000, 16, {}, {}},                                    // past the bank
  };
  for (const Case& c : cases) {
    const std::vector<FlashUnit> units = blank_units(bank, c.address, c.length);
    ASSERT_EQ(units.size(), c.starts.size()) << std::hex << c.address;
    for (std::size_t i = 0; i < units.size(); ++i) {
      EXPECT_EQ(units[i].start, c.starts[i]) << std::hex << c.address;
      EXPECT_EQ(units[i].bytes.size(), c.sizes[i]) << std::hex << c.address;
      EXPECT_EQ(units[i].bytes.front(), 0xFF);
    }
  }
}

}  // namespace
}  // namespace quillox
