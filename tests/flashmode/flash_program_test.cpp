#include "flashmode/flash_program.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "flash_fixture.h"
#include "base/bits.h"
#include "tap/tap.h"

namespace quillox {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string repeat_hex(const char* byte, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) {
    if (i != 0) text += ' ';
    text += byte;
  }
  return text;
}

// The 16 row bytes that a row frame or a row capture carries (byte 15-j of the
// buffer holds row byte j, bit-reversed).
std::vector<std::uint8_t> row_of_frame(const std::vector<std::uint8_t>& buffer) {
  std::vector<std::uint8_t> row(16);
  for (std::size_t j = 0; j < 16; ++j) row[j] = reverse_byte_bits(buffer[15 - j]);
  return row;
}

struct ProgramSplit {
  std::vector<ChipFrame> setup;               // before the first page
  std::vector<std::vector<ChipFrame>> pages;  // row frames of each page
  std::vector<ChipFrame> page_ends;           // the 4-bit frame after each page
  std::vector<ChipFrame> closing;             // after the last page
};

// Splits the chain-13 frames of programming: five set-up frames, then pages of
// 132-bit row frames each closed by a 4-bit frame, then the rest.
ProgramSplit split_program(const std::vector<ChipFrame>& frames) {
  ProgramSplit split;
  std::size_t i = 0;
  for (; i < frames.size() && i < 5; ++i) split.setup.push_back(frames[i]);
  while (i < frames.size() && frames[i].bits.size() == 132) {
    std::vector<ChipFrame> rows;
    while (i < frames.size() && frames[i].bits.size() == 132) rows.push_back(frames[i++]);
    split.pages.push_back(rows);
    if (i < frames.size()) split.page_ends.push_back(frames[i++]);
  }
  for (; i < frames.size(); ++i) split.closing.push_back(frames[i]);
  return split;
}

}  // namespace

class FlashProgram : public FlashFixture {
 protected:
  // Runs KIVOFLASH -w with the image in a temporary working directory and returns
  // the frames of programming (after unprotect and erase).
  std::vector<ChipFrame> program(const std::vector<std::uint8_t>& image, int* result = nullptr) {
    ScopedWorkDir dir;
    write_file("image.bin", image);
    const int status = kivoflash({"-w", "image.bin"});
    if (result != nullptr) *result = status;
    std::vector<ChipFrame> frames = frames_after_unprotect();
    EXPECT_GE(frames.size(), 34u);
    if (frames.size() < 34) return {};
    return std::vector<ChipFrame>(frames.begin() + 34, frames.end());
  }
};

TEST_F(FlashProgram, RowFrameCarriesTheRowMostSignificantBitFirst) {
  std::vector<std::uint8_t> image(16);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i);
  const ProgramSplit split = split_program(program(image));
  ASSERT_EQ(split.pages.size(), 1u);
  ASSERT_EQ(split.pages[0].size(), 1u);
  EXPECT_EQ(frame_hex(split.pages[0][0].bits), "F0 70 B0 30 D0 50 90 10 E0 60 A0 20 C0 40 80 00 02");
}

TEST_F(FlashProgram, OneByteImageFrameForFrame) {
  int result = -1;
  const std::vector<ChipFrame> frames = program({0x01}, &result);
  EXPECT_EQ(result, 0);
  ASSERT_EQ(frames.size(), 9u);
  const std::vector<std::string> hex{
      "08",
      "00 00 00 00 CC",
      "00 70 04",
      "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 B8 04",
      "00 00 04",
      repeat_hex("FF", 15) + " 80 02",
      "0C",
      "00 50 20",
      "00 00 00 00 00",
  };
  const std::vector<std::size_t> widths{4, 40, 22, 132, 21, 132, 4, 22, 40};
  const std::vector<int> idle_before{0, 0, 0, 0, 0, 0, 3001, 0, 0};
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frame_hex(frames[i].bits), hex[i]) << "frame " << i;
    EXPECT_EQ(frames[i].bits.size(), widths[i]) << "frame " << i;
    EXPECT_EQ(frames[i].idle_before, idle_before[i]) << "frame " << i;
  }
  EXPECT_EQ(chip.idle_since_update, 0);
  // The command ends by clearing the debug request on chain 2.
  EXPECT_EQ(session.tap.current_chain(), 2);

  const std::string text = trace();
  const std::size_t start = text.find("\n-->starting to write flash...\n");
  ASSERT_NE(start, std::string::npos);
  EXPECT_LT(text.find("-->wating for 3000 TCK cycle in Idle..."), start) << "the erase's wait comes first";
  const std::size_t page = text.find("\n...programming page 0,  1 bytes left\n", start);
  ASSERT_NE(page, std::string::npos);
  const std::size_t wait = text.find("-->wating for 3000 TCK cycle in Idle...\n", page);
  const std::size_t leaving = text.find("-->leaving writing mode, len = 0..\n", page);
  ASSERT_NE(wait, std::string::npos);
  ASSERT_NE(leaving, std::string::npos);
  EXPECT_LT(wait, leaving);
}

// One byte more than the flash holds: refused before the debug request, the
// flash untouched.
TEST_F(FlashProgram, AnImageLargerThanTheFlashIsRefusedBeforeAnythingIsSent) {
  ScopedWorkDir dir;
  write_file("image.bin", std::vector<std::uint8_t>(262145, 0x5A));
  chip.frames.clear();
  testing::internal::CaptureStderr();
  EXPECT_EQ(kivoflash({"-w", "image.bin"}), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Image image.bin is larger than the flash (262144 bytes); nothing written\n");
  EXPECT_TRUE(chip.frames.empty());
}

// Images of several sizes: pages, page ends, idle clocks, and the bytes that the
// row frames carry, read back out of the frames.
TEST_F(FlashProgram, ImagesAreSentInPagesOfSixteenRows) {
  struct Case {
    std::size_t size;
    std::size_t pages;
    std::size_t rows_in_last_page;
    std::uint32_t left_over;
  };
  const std::vector<Case> cases{
      {1, 1, 1, 0}, {17, 1, 2, 0}, {256, 1, 16, 0}, {257, 2, 1, 0}, {262144, 1024, 16, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("image of " + std::to_string(c.size) + " bytes");
    chip.frames.clear();
    clear_trace();
    std::vector<std::uint8_t> image(c.size);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>((i * 131 + i / 256) ^ 0x5A);

    const ProgramSplit split = split_program(program(image));

    ASSERT_EQ(split.setup.size(), 5u);
    ASSERT_EQ(split.pages.size(), c.pages);
    ASSERT_EQ(split.page_ends.size(), c.pages);
    EXPECT_EQ(split.pages.back().size(), c.rows_in_last_page);
    std::vector<std::uint8_t> sent;
    for (std::size_t p = 0; p < split.pages.size(); ++p) {
      const std::vector<ChipFrame>& rows = split.pages[p];
      if (p + 1 < split.pages.size()) {
        ASSERT_EQ(rows.size(), 16u) << "page " << p;
      }
      for (std::size_t r = 0; r < rows.size(); ++r) {
        // Each row is followed by one idle clock; the page by 3000 more.
        ASSERT_EQ(rows[r].idle_before, r == 0 ? 0 : 1) << "page " << p << " row " << r;
        const std::vector<std::uint8_t> buffer = frame_bytes(rows[r].bits);
        ASSERT_EQ(buffer[16], 0x02);
        const std::vector<std::uint8_t> row = row_of_frame(buffer);
        sent.insert(sent.end(), row.begin(), row.end());
      }
      ASSERT_EQ(split.page_ends[p].idle_before, 3001) << "page " << p;
      ASSERT_EQ(frame_hex(split.page_ends[p].bits), p + 1 == split.pages.size() ? "0C" : "02") << "page " << p;
    }
    std::vector<std::uint8_t> expected(image.begin(),
                                       image.begin() + std::min<std::ptrdiff_t>(std::ssize(image), 262144));
    expected.resize((expected.size() + 15) / 16 * 16, 0xFF);  // a short last row is completed with 0xFF
    EXPECT_TRUE(sent == expected) << "the row frames do not carry the image";
    ASSERT_EQ(split.closing.size(), 2u);
    EXPECT_EQ(frame_hex(split.closing[0].bits), "00 50 20");
    EXPECT_EQ(frame_hex(split.closing[1].bits), "00 00 00 00 00");

    const std::string text = trace();
    const std::size_t last_page = c.pages - 1;
    const std::string last_page_line = "\n...programming page " + std::to_string(last_page) + ",  " +
                                       std::to_string(c.size - last_page * 256) + " bytes left\n";
    EXPECT_THAT(text, HasSubstr("\n...programming page 0,  " + std::to_string(c.size) + " bytes left\n"));
    EXPECT_THAT(text, HasSubstr(last_page_line));
    EXPECT_THAT(text, HasSubstr("-->leaving writing mode, len = " + std::to_string(c.left_over) + "..\n"));
    EXPECT_EQ(text.find("-->leaving writing mode"), text.rfind("-->leaving writing mode"));
    EXPECT_EQ(text.find("\n...programming page " + std::to_string(c.pages) + ","), std::string::npos);
  }
}

TEST_F(FlashProgram, SecondPageOfA257ByteImageHoldsOneRow) {
  std::vector<std::uint8_t> image(257, 0x00);
  image[256] = 0x2C;
  const ProgramSplit split = split_program(program(image));
  ASSERT_EQ(split.pages.size(), 2u);
  EXPECT_EQ(frame_hex(split.page_ends[0].bits), "02");
  ASSERT_EQ(split.pages[1].size(), 1u);
  EXPECT_EQ(frame_hex(split.pages[1][0].bits), repeat_hex("FF", 15) + " 34 02");
  EXPECT_EQ(frame_hex(split.page_ends[1].bits), "0C");
}

// An image that cannot be read, or is empty, must not cost the flash its contents.
TEST_F(FlashProgram, UnreadableOrEmptyImageSendsNothingAtAll) {
  ScopedWorkDir dir;
  write_file("empty.bin", {});
  std::filesystem::create_directory("folder.bin");
  for (const char* path : {"missing.bin", "empty.bin", "folder.bin"}) {
    SCOPED_TRACE(path);
    clear_trace();
    const int clocks_before = tap.clocks();
    testing::internal::CaptureStderr();
    EXPECT_EQ(kivoflash({"-w", path}), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("Failed to read ") + path + "\n");
    EXPECT_EQ(tap.clocks(), clocks_before);
    EXPECT_TRUE(chip.frames.empty());
    EXPECT_EQ(trace(), "");
  }
  EXPECT_EQ(check_failed, 0);
  EXPECT_FALSE(flash_program(session.tap, {}).is_ok());
  EXPECT_TRUE(chip.frames.empty());
}

class FlashReadBack : public FlashFixture {
 protected:
  // Chain-13 scans before the first row frame: entry, unprotect, four set-up frames.
  static constexpr int kFirstRowScan = 1 + 42 + 4;

  static std::vector<std::uint8_t> capture_of_row(const std::vector<std::uint8_t>& row) {
    std::vector<std::uint8_t> buffer(17, 0);
    for (std::size_t j = 0; j < 16; ++j) buffer[15 - j] = reverse_byte_bits(row[j]);
    buffer[16] = 0x0F;  // frame bits 128-131 come out set and must be dropped
    return buffer;
  }

  // Row r of the flash: row 0 is 00..0F; the others name their number and hold a
  // 0x0A byte (the line-end character of text mode).
  static std::vector<std::uint8_t> flash_row(int r) {
    std::vector<std::uint8_t> row(16);
    for (std::size_t j = 0; j < 16; ++j) row[j] = static_cast<std::uint8_t>(r == 0 ? j : 0xC0 + j);
    if (r != 0) {
      row[0] = static_cast<std::uint8_t>(r);
      row[1] = static_cast<std::uint8_t>(r >> 8);
      row[2] = 0x0A;
    }
    return row;
  }

  void SetUp() override {
    FlashFixture::SetUp();
    chip.chain13_capture = [](int index) -> ScanBits {
      if (index < kFirstRowScan) return {0};
      return frame_of(capture_of_row(flash_row(index - kFirstRowScan)), 132);
    };
  }
};

TEST_F(FlashReadBack, RowsGoIntoBinInImageOrder) {
  ScopedWorkDir dir;
  write_file("bin", std::vector<std::uint8_t>(300000, 0x55));  // replaced, not overwritten in place

  EXPECT_EQ(kivoflash({"-r"}), 0);

  const std::vector<std::uint8_t> dump = read_file("bin");
  ASSERT_EQ(dump.size(), 261888u);
  EXPECT_THAT(
      std::vector<std::uint8_t>(dump.begin(), dump.begin() + 16),
      ElementsAre(0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F));
  std::vector<std::uint8_t> expected;
  for (int r = 0; r < 16368; ++r) {
    const std::vector<std::uint8_t> row = flash_row(r);
    expected.insert(expected.end(), row.begin(), row.end());
  }
  EXPECT_TRUE(dump == expected) << "bin does not hold the captured rows in order";

  const std::vector<ChipFrame> frames = frames_after_unprotect();
  ASSERT_EQ(frames.size(), 4u + 16368u + 1u);
  EXPECT_EQ(frame_hex(frames[0].bits), "04");
  EXPECT_EQ(frames[0].bits.size(), 4u);
  EXPECT_EQ(frame_hex(frames[1].bits), "00 00 08");
  EXPECT_EQ(frames[1].bits.size(), 20u);
  EXPECT_EQ(frame_hex(frames[2].bits), "00 00 00 00 2C");
  EXPECT_EQ(frames[2].bits.size(), 40u);
  EXPECT_EQ(frame_hex(frames[3].bits), "02");
  const std::string row_frame = repeat_hex("00", 16) + " 02";
  for (std::size_t i = 4; i < 4 + 16368; ++i) {
    ASSERT_EQ(frames[i].bits.size(), 132u) << i;
    ASSERT_EQ(frame_hex(frames[i].bits), row_frame) << i;
    ASSERT_EQ(frames[i].idle_before, i == 4 ? 0 : 1) << i;
  }
  EXPECT_EQ(frame_hex(frames.back().bits), "00 00 00 00 00");
  EXPECT_EQ(frames.back().bits.size(), 40u);
  EXPECT_EQ(frames.back().idle_before, 1);
  EXPECT_EQ(session.tap.current_chain(), 2);  // the debug request cleared at the end
  EXPECT_THAT(trace(), HasSubstr("\n-->Reading flash...\n"));
}

TEST_F(FlashReadBack, BinThatCannotBeCreatedFailsWithoutRowFrames) {
  ScopedWorkDir dir;
  std::filesystem::create_directory("bin");  // a directory stands in the way

  testing::internal::CaptureStderr();
  EXPECT_EQ(kivoflash({"-r"}), -1);
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_THAT(errors, HasSubstr("\"bin\""));
  EXPECT_TRUE(errors.ends_with("\n"));
  EXPECT_EQ(trace().find(errors), std::string::npos) << "the message is no trace item";

  const std::vector<ChipFrame> frames = frames_after_unprotect();
  ASSERT_EQ(frames.size(), 5u);
  EXPECT_EQ(frame_hex(frames[3].bits), "02");
  EXPECT_EQ(frame_hex(frames[4].bits), "00 00 00 00 00");
  EXPECT_EQ(frames[4].bits.size(), 40u);
  EXPECT_EQ(frames[4].idle_before, 0);
  EXPECT_TRUE(std::filesystem::is_directory("bin"));
}

}  // namespace quillox

namespace quillox {

namespace {

// Frame bits 0-31 of a start frame as the address they carry, most significant bit first.
std::uint32_t start_frame_address(const ScanBits& bits) {
  std::uint32_t address = 0;
  for (std::size_t i = 0; i < 32; ++i) address = (address << 1) | (bits[i] ? 1u : 0u);
  return address;
}

}  // namespace

using ChosenPages = FlashReadBack;

TEST_F(ChosenPages, ProgramAndReadStartAtTheFirstPagesAddress) {
  session.tap.select_chain(13);
  std::vector<std::uint8_t> pages(512);
  for (std::size_t i = 0; i < pages.size(); ++i) pages[i] = static_cast<std::uint8_t>(i * 7);
  int done = -1;
  ASSERT_TRUE(flash_program_pages(session.tap, 5, pages, nullptr, done).is_ok());
  EXPECT_EQ(done, 2);
  const ProgramSplit split = split_program(frames_on_chain(chip.frames, 13));
  ASSERT_EQ(split.setup.size(), 5u);
  EXPECT_EQ(frame_hex(split.setup[0].bits), "08");
  EXPECT_EQ(frame_hex(split.setup[1].bits), "00 00 A0 00 CC") << "page 5 starts at 0x500";
  EXPECT_EQ(start_frame_address(split.setup[1].bits), 0x500u);
  ASSERT_EQ(split.pages.size(), 2u);
  std::vector<std::uint8_t> sent;
  for (const auto& page : split.pages) {
    ASSERT_EQ(page.size(), 16u);
    for (const ChipFrame& row : page) {
      const std::vector<std::uint8_t> bytes = row_of_frame(frame_bytes(row.bits));
      sent.insert(sent.end(), bytes.begin(), bytes.end());
    }
  }
  EXPECT_TRUE(sent == pages);
  ASSERT_EQ(split.page_ends.size(), 2u);
  EXPECT_EQ(frame_hex(split.page_ends[0].bits), "02");
  EXPECT_EQ(frame_hex(split.page_ends[1].bits), "0C");
  EXPECT_THAT(trace(), HasSubstr("\n...programming page 5,  512 bytes left\n"));
  EXPECT_THAT(trace(), HasSubstr("\n...programming page 6,  256 bytes left\n"));

  // The last page of the flash, which the whole read-back of "bin" never reaches.
  chip.frames.clear();
  // Chain-13 capture n: a row whose byte j is n + j.
  chip.chain13_capture = [](int index) -> ScanBits {
    std::vector<std::uint8_t> row(16);
    for (std::size_t j = 0; j < 16; ++j) row[j] = static_cast<std::uint8_t>(static_cast<std::size_t>(index) + j);
    return frame_of(capture_of_row(row), 132);
  };
  std::vector<std::uint8_t> read(256);
  ASSERT_TRUE(flash_read_pages(session.tap, 1023, read).is_ok());
  const std::vector<ChipFrame> frames = frames_on_chain(chip.frames, 13);
  ASSERT_EQ(frames.size(), 4u + 16u + 1u);
  EXPECT_EQ(frame_hex(frames[2].bits), "00 C0 FF 00 2C");
  EXPECT_EQ(start_frame_address(frames[2].bits), 0x3FF00u);
  EXPECT_EQ(frame_hex(frames.back().bits), "00 00 00 00 00");
  // Rows in the order captured, each in row order.
  for (std::size_t r = 0; r < 16; ++r) {
    for (std::size_t j = 0; j < 16; ++j) {
      ASSERT_EQ(read[16 * r + j], static_cast<std::uint8_t>(read[0] + r + j)) << "row " << r << " byte " << j;
    }
  }
}

TEST_F(ChosenPages, PagesPastTheFlashOrPartPagesAreRefusedUnsent) {
  session.tap.select_chain(13);
  chip.frames.clear();
  int done = -1;
  std::vector<std::uint8_t> two_pages(512, 0);
  EXPECT_FALSE(flash_program_pages(session.tap, 1023, two_pages, nullptr, done).is_ok());
  EXPECT_FALSE(flash_program_pages(session.tap, 0, std::span(two_pages).first(300), nullptr, done).is_ok());
  EXPECT_FALSE(flash_read_pages(session.tap, 1023, two_pages).is_ok());
  EXPECT_FALSE(flash_read_pages(session.tap, -1, std::span(two_pages).first(256)).is_ok());
  EXPECT_EQ(done, 0);
  EXPECT_TRUE(frames_on_chain(chip.frames, 13).empty());
}

}  // namespace quillox
