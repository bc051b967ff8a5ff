#include <gtest/gtest.h>

#include <array>

#include "board.h"
#include "jtag_driver.h"

using qsim::Board;
using qsim_test::JtagDriver;

namespace {

// Frames are given as buffer bytes: frame bit k is bit (k mod 8) of byte (k div 8).
std::vector<bool> frame(std::initializer_list<int> bytes, int bits) {
  std::vector<int> b(bytes);
  std::vector<bool> out(bits);
  for (int k = 0; k < bits; ++k) out[k] = (b[k / 8] >> (k % 8)) & 1;
  return out;
}

std::uint8_t reverse_bits(std::uint8_t v) {
  std::uint8_t r = 0;
  for (int i = 0; i < 8; ++i) r |= ((v >> i) & 1) << (7 - i);
  return r;
}

// A row of 16 bytes as its 132-bit frame: byte j bit-reversed in buffer byte 15 - j, 0x02 last.
std::vector<bool> row_frame(const std::array<std::uint8_t, 16>& row) {
  std::vector<bool> out(132);
  for (int j = 0; j < 16; ++j)
    for (int i = 0; i < 8; ++i) out[8 * (15 - j) + i] = (reverse_bits(row[j]) >> i) & 1;
  out[129] = true;
  return out;
}

std::array<std::uint8_t, 16> row_from_capture(const std::vector<bool>& captured) {
  std::array<std::uint8_t, 16> row{};
  for (int j = 0; j < 16; ++j) {
    std::uint8_t c = 0;
    for (int i = 0; i < 8; ++i) c |= captured[8 * (15 - j) + i] << i;
    row[j] = reverse_bits(c);
  }
  return row;
}

struct FlashModeTest : ::testing::Test {
  Board board;
  JtagDriver jtag{board};
  void SetUp() override { jtag.reset(); }

  void enter() {
    jtag.ice_write(0x00, 0x2);
    jtag.select_chain(12);
    std::vector<bool> entry(512);
    for (int k : {498, 507, 508, 510}) entry[k] = true;
    jtag.scan_dr(entry);
    for (int i = 0; i < 120; ++i) jtag.idle();
    jtag.select_chain(13);
    jtag.scan_dr(frame({0x04}, 4));
  }
  void unprotect() {
    jtag.scan_dr(frame({0x02}, 4));
    std::vector<bool> setup(132);
    setup[130] = true;
    jtag.scan_dr(setup);
    for (int s = 0; s < 8; ++s) {
      int reversed = ((s & 1) << 3) | ((s & 2) << 1) | ((s & 4) >> 1);
      jtag.scan_dr(frame({reversed, 0x00, 0x06}, 19));
      jtag.scan_dr(frame({0x80, 0x70, 0x30}, 22));
      jtag.scan_dr(frame({0x80, 0x70, 0x31}, 22));
      jtag.scan_dr(frame({0x80, 0x70, 0x30}, 22));
      jtag.scan_dr(frame({0x00, 0x50, s == 7 ? 0x00 : 0x10}, 22));
    }
  }
  void program(const std::vector<std::array<std::uint8_t, 16>>& rows) {
    jtag.scan_dr(frame({0x08}, 4));
    jtag.scan_dr(frame({0, 0, 0, 0, 0xCC}, 40));
    jtag.scan_dr(frame({0x00, 0x70, 0x04}, 22));
    jtag.scan_dr(frame({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xB8, 0x04}, 132));
    jtag.scan_dr(frame({0x00, 0x00, 0x04}, 21));
    for (const auto& row : rows) {
      jtag.scan_dr(row_frame(row));
      jtag.idle();
    }
    jtag.scan_dr(frame({0x0C}, 4));
    jtag.scan_dr(frame({0x00, 0x50, 0x20}, 22));
    jtag.scan_dr(frame({0, 0, 0, 0, 0}, 40));
  }
  std::vector<std::array<std::uint8_t, 16>> read_back(int rows) {
    jtag.scan_dr(frame({0x04}, 4));
    jtag.scan_dr(frame({0x00, 0x00, 0x08}, 20));
    jtag.scan_dr(frame({0, 0, 0, 0, 0x2C}, 40));
    jtag.scan_dr(frame({0x02}, 4));
    std::vector<std::array<std::uint8_t, 16>> result;
    std::vector<bool> request(132);
    request[129] = true;
    for (int r = 0; r < rows; ++r) {
      result.push_back(row_from_capture(jtag.scan_dr(request)));
      jtag.idle();
    }
    jtag.scan_dr(frame({0, 0, 0, 0, 0}, 40));
    return result;
  }
};

TEST_F(FlashModeTest, ProgrammedRowsReadBackAndOnlyClearBits) {
  enter();
  EXPECT_TRUE(board.flash_mode().active());
  unprotect();
  std::array<std::uint8_t, 16> counting{}, pattern{};
  for (int j = 0; j < 16; ++j) {
    counting[j] = static_cast<std::uint8_t>(j);
    pattern[j] = 0xF0;
  }
  program({counting, pattern});
  EXPECT_EQ(board.memory().read_word(0x0), 0x03020100u);  // the core sees the same array
  EXPECT_EQ(board.memory().read_word(0x10), 0xF0F0F0F0u);
  auto rows = read_back(3);
  EXPECT_EQ(rows[0], counting);
  EXPECT_EQ(rows[1], pattern);
  EXPECT_EQ(rows[2][0], 0xFF);
  // Programming again ANDs: 0x0F over 0x00..0x0F leaves each byte & 0x0F.
  std::array<std::uint8_t, 16> low{};
  low.fill(0x0E);
  program({low});
  rows = read_back(1);
  for (int j = 0; j < 16; ++j) EXPECT_EQ(rows[0][j], j & 0x0E) << j;
}

TEST_F(FlashModeTest, EraseSetsEverySectorBackTo0xFF) {
  board.memory().flash[0] = 0x00;
  board.memory().flash[7 * 32 * 1024 + 5] = 0x12;
  enter();
  unprotect();
  jtag.scan_dr(frame({0x01}, 4));
  jtag.scan_dr(frame({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x8C, 0x04}, 132));
  for (int s = 0; s < 8; ++s) {
    int reversed = ((s & 1) << 3) | ((s & 2) << 1) | ((s & 4) >> 1);
    jtag.scan_dr(frame({reversed, 0x00, 0x06}, 19));
    if (s == 7) break;
    jtag.scan_dr(frame({0x80, 0x50, 0x30}, 22));
    jtag.scan_dr(frame({0x80, 0x50, 0x31}, 22));
    jtag.scan_dr(frame({0x80, 0x50, 0x10}, 22));
  }
  jtag.scan_dr(frame({0x80, 0x40, 0x30}, 22));
  for (int i = 0; i < 3001; ++i) jtag.idle();
  jtag.scan_dr(frame({0x80, 0x50, 0x30}, 22));
  jtag.scan_dr(frame({0x00, 0x50, 0x00}, 22));
  EXPECT_EQ(board.memory().flash[0], 0xFF);
  EXPECT_EQ(board.memory().flash[7 * 32 * 1024 + 5], 0xFF);
}

TEST_F(FlashModeTest, NothingIsProgrammedWithoutEntryOrUnprotect) {
  std::array<std::uint8_t, 16> zeros{};
  jtag.select_chain(13);
  program({zeros});  // not in flash mode
  EXPECT_EQ(board.memory().read_word(0x0), 0xFFFFFFFFu);
  enter();
  program({zeros});  // still protected
  EXPECT_EQ(board.memory().read_word(0x0), 0xFFFFFFFFu);
  Board fresh;  // a wrong entry frame does nothing
  JtagDriver j(fresh);
  j.reset();
  j.select_chain(12);
  std::vector<bool> wrong(512);
  wrong[498] = true;
  j.scan_dr(wrong);
  EXPECT_FALSE(fresh.flash_mode().active());
}

}  // namespace
