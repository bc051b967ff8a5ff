// The agent's sector look-up from the CFI query and its check of an
// erase-and-write, on query tables as the parts' datasheets give them.

#include "flash_geometry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>

#include "protocol.h"

namespace {

// A CFI query as bytes by query offset; offsets not set read 0.
struct Query {
  std::map<std::uint32_t, std::uint8_t> bytes;

  static std::uint8_t read(void* context, std::uint32_t offset) {
    const auto& bytes = static_cast<Query*>(context)->bytes;
    const auto found = bytes.find(offset);
    return found == bytes.end() ? 0 : found->second;
  }
  void set16(std::uint32_t offset, std::uint32_t value) {
    bytes[offset] = value & 0xFF;
    bytes[offset + 1] = (value >> 8) & 0xFF;
  }
  // Region r: `blocks` blocks of `size` bytes.
  void region(std::uint32_t r, std::uint32_t blocks, std::uint32_t size) {
    set16(0x2D + 4 * r, blocks - 1);
    set16(0x2F + 4 * r, size == 128 ? 0 : size / 256);
  }
};

// MX29LV160D bottom boot (datasheet's CFI table): 2 MiB; 16K, 2 x 8K, 32K, 31 x 64K;
// primary extended table "PRI" version 1.1 at 0x40, boot flag 2 (bottom) at 0x4F.
Query mx29lv160db() {
  Query q;
  q.bytes = {{0x10, 'Q'},  {0x11, 'R'},  {0x12, 'Y'},  {0x13, 0x02}, {0x15, 0x40}, {0x1B, 0x27}, {0x1C, 0x36},
             {0x1F, 0x04}, {0x21, 0x0A}, {0x23, 0x05}, {0x25, 0x04}, {0x27, 0x15}, {0x28, 0x02}, {0x2C, 4},
             {0x40, 'P'},  {0x41, 'R'},  {0x42, 'I'},  {0x43, '1'},  {0x44, '1'},  {0x4F, 0x02}};
  q.region(0, 1, 16 * 1024);
  q.region(1, 2, 8 * 1024);
  q.region(2, 1, 32 * 1024);
  q.region(3, 31, 64 * 1024);
  return q;
}

struct Found {
  std::uint32_t status;
  std::uint32_t start;
  std::uint32_t size;
};

Found find(Query q, std::uint32_t offset) {
  flash_sector sector{0xDEAD, 0xBEEF};
  const std::uint32_t status = cfi_find_sector(&Query::read, &q, offset, &sector);
  return {status, status == AGENT_OK ? sector.start : 0, status == AGENT_OK ? sector.size : 0};
}

}  // namespace

TEST(FlashGeometry, SectorsOfTheBottomBootPart) {
  const struct {
    std::uint32_t offset;
    Found expected;
  } cases[] = {
      {0x000000, {AGENT_OK, 0x000000, 0x4000}},  {0x003FFF, {AGENT_OK, 0x000000, 0x4000}},
      {0x004000, {AGENT_OK, 0x004000, 0x2000}},  {0x007FFE, {AGENT_OK, 0x006000, 0x2000}},
      {0x008000, {AGENT_OK, 0x008000, 0x8000}},  {0x00FFFF, {AGENT_OK, 0x008000, 0x8000}},
      {0x010000, {AGENT_OK, 0x010000, 0x10000}}, {0x123456, {AGENT_OK, 0x120000, 0x10000}},
      {0x1FFFFF, {AGENT_OK, 0x1F0000, 0x10000}}, {0x200000, {AGENT_OUTSIDE_FLASH, 0, 0}},
      {0x7FFFFFFF, {AGENT_OUTSIDE_FLASH, 0, 0}}, {0xFFFFFFFF, {AGENT_OUTSIDE_FLASH, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    const Found found = find(mx29lv160db(), c.offset);
    EXPECT_EQ(found.status, c.expected.status);
    EXPECT_EQ(found.start, c.expected.start);
    EXPECT_EQ(found.size, c.expected.size);
  }
}

TEST(FlashGeometry, ATopBootPartHasItsSmallSectorsAtTheTop) {
  // The same region list with boot flag 3: 31 x 64K, 32K, 2 x 8K, 16K from the bottom.
  Query top = mx29lv160db();
  top.bytes[0x4F] = 0x03;
  const struct {
    std::uint32_t offset;
    Found expected;
  } cases[] = {
      {0x000000, {AGENT_OK, 0x000000, 0x10000}}, {0x1EFFFF, {AGENT_OK, 0x1E0000, 0x10000}},
      {0x1F0000, {AGENT_OK, 0x1F0000, 0x8000}},  {0x1F8000, {AGENT_OK, 0x1F8000, 0x2000}},
      {0x1FA000, {AGENT_OK, 0x1FA000, 0x2000}},  {0x1FFFFF, {AGENT_OK, 0x1FC000, 0x4000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    const Found found = find(top, c.offset);
    EXPECT_EQ(found.status, c.expected.status);
    EXPECT_EQ(found.start, c.expected.start);
    EXPECT_EQ(found.size, c.expected.size);
  }
  // Only a version 1.1 table carries the flag; without "PRI" the list is taken as it stands.
  Query old_table = top;
  old_table.bytes[0x44] = '0';
  Query no_table = top;
  no_table.bytes[0x41] = 'X';
  for (Query q : {old_table, no_table}) EXPECT_EQ(find(q, 0).size, 0x4000u);
}

TEST(FlashGeometry, AUniformPartAndTheSmallestBlockCode) {
  Query uniform = mx29lv160db();
  uniform.bytes[0x2C] = 1;
  uniform.region(0, 32, 64 * 1024);
  const Found last = find(uniform, 0x1FFFFE);
  EXPECT_EQ(last.status, AGENT_OK);
  EXPECT_EQ(last.start, 0x1F0000u);

  Query tiny = mx29lv160db();  // block size code 0 stands for 128 bytes
  tiny.bytes[0x27] = 8;
  tiny.bytes[0x2C] = 1;
  tiny.region(0, 2, 128);
  const Found second = find(tiny, 0x80);
  EXPECT_EQ(second.status, AGENT_OK);
  EXPECT_EQ(second.start, 0x80u);
  EXPECT_EQ(second.size, 128u);
}

TEST(FlashGeometry, AQueryThatCannotBeTrustedIsRefused) {
  Query no_answer;  // reads 0 everywhere, like a bus with nothing on it
  Query not_qry = mx29lv160db();
  not_qry.bytes[0x12] = 'X';
  Query short_regions = mx29lv160db();  // the regions stop 64K short of the device size
  short_regions.region(3, 30, 64 * 1024);
  Query long_regions = mx29lv160db();  // one region too many, past the end
  long_regions.bytes[0x2C] = 5;
  long_regions.region(4, 1, 64 * 1024);
  Query no_regions = mx29lv160db();
  no_regions.bytes[0x2C] = 0;
  Query too_big = mx29lv160db();  // 2^32 bytes cannot sit in the flash's bus window
  too_big.bytes[0x27] = 32;
  Query huge_blocks = mx29lv160db();  // 65536 blocks of 16 MiB overflow 32 bits
  huge_blocks.region(3, 0x10000, 0xFFFF * 256);

  for (Query q : {no_answer, not_qry, short_regions, long_regions, no_regions, too_big, huge_blocks}) {
    // Even an offset in the first sector, which the table would cover, is refused.
    EXPECT_EQ(find(q, 0).status, AGENT_NO_FLASH);
  }
}

TEST(FlashGeometry, WriteRequestsAreCheckedAgainstTheirSector) {
  const flash_sector sector{0x10000, 0x10000};
  const struct {
    std::uint32_t offset;
    std::uint32_t length;
    std::uint32_t status;
  } cases[] = {
      {0x10000, 0x10000, AGENT_OK},     // the whole sector
      {0x1FFFC, 4, AGENT_OK},           // the last word
      {0x1FFFE, 4, AGENT_PAST_SECTOR},  // half of it in the next sector
      {0x18002, 0x7FFC, AGENT_OK},      // 16-bit aligned is enough
      {0x10000, 0x10004, AGENT_PAST_SECTOR},
      {0x18000, 0xFFFFFFFC, AGENT_PAST_SECTOR},  // no wrap-around lets it through
      {0x10001, 4, AGENT_MISALIGNED},
      {0x10000, 0, AGENT_BAD_LENGTH},
      {0x10000, 6, AGENT_BAD_LENGTH},
      {0x10000, 0xFFFFFFFF, AGENT_BAD_LENGTH},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.offset << " " << c.length);
    EXPECT_EQ(check_write_request(c.offset, c.length, &sector), c.status);
  }
}
