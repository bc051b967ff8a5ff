// PROGRAM into the default board's flash_chains bank, against the recording chip:
// which frames a write sends, and what verify says, follow from what the chip reads back.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/bits.h"
#include "commands/outcome.h"
#include "commands/program_image.h"
#include "flash_fixture.h"

namespace quillox {

using ::testing::HasSubstr;

namespace {

// Every chain-13 capture: a row of 16 bytes of `fill` (frame bits 0-127).
std::function<ScanBits(int)> rows_of(std::uint8_t fill) {
  return [fill](int) {
    std::vector<std::uint8_t> buffer(17, reverse_byte_bits(fill));
    buffer[16] = 0;
    return frame_of(buffer, 132);
  };
}

struct ChainFrames {
  int erase_selects = 0;                      // 4-bit frames 01
  std::vector<std::uint32_t> program_starts;  // addresses of 40-bit frames with command CC
  std::vector<std::uint32_t> read_starts;     // and with 2C
  int row_frames = 0;
};

ChainFrames count_frames(const std::vector<ChipFrame>& frames) {
  ChainFrames seen;
  for (const ChipFrame& frame : frames) {
    const std::vector<std::uint8_t> bytes = frame_bytes(frame.bits);
    if (frame.bits.size() == 4 && bytes[0] == 0x01) ++seen.erase_selects;
    if (frame.bits.size() == 132 && bytes[16] == 0x02) ++seen.row_frames;
    if (frame.bits.size() != 40 || (bytes[4] != 0xCC && bytes[4] != 0x2C)) continue;
    std::uint32_t address = 0;
    for (std::size_t i = 0; i < 32; ++i) address = (address << 1) | (frame.bits[i] ? 1u : 0u);
    (bytes[4] == 0xCC ? seen.program_starts : seen.read_starts).push_back(address);
  }
  return seen;
}

}  // namespace

class ProgramChains : public FlashFixture {
 protected:
  // PROGRAM with the words; returns its status, the messages in `errors`.
  int program(std::vector<std::string> words, std::string& errors) {
    testing::internal::CaptureStderr();
    const int status = report(context, cmd_program(context, CommandArgs(words)));
    errors = testing::internal::GetCapturedStderr();
    return status;
  }

  ScopedWorkDir dir;
};

TEST_F(ProgramChains, BitsOnlyClearedWritesTheDifferingPagesAndVerifyNamesTheFirstWrongByte) {
  // 300 bytes at 0x180 (to 0x2AB): pages 1 and 2 of an erased flash that never changes.
  std::vector<std::uint8_t> image(300);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i % 200 + 1);
  std::ofstream("image.bin", std::ios::binary).write(reinterpret_cast<const char*>(image.data()), 300);
  chip.chain13_capture = rows_of(0xFF);

  std::string errors;
  EXPECT_EQ(program({"image.bin@0x180", "verify"}, errors), 0);
  EXPECT_EQ(check_failed, 1);
  EXPECT_THAT(errors, HasSubstr("Flash bank flash: 2 of the image's 2 pages differed: written without an erase"));
  EXPECT_THAT(errors, HasSubstr("PROGRAM verify failed: flash bank flash: 2 pages differ from the image, the first "
                                "byte at 0x00000180"));

  const ChainFrames seen = count_frames(frames_on_chain(chip.frames, 13));
  EXPECT_EQ(seen.erase_selects, 0);
  EXPECT_EQ(seen.program_starts, (std::vector<std::uint32_t>{0x100}));
  EXPECT_EQ(seen.read_starts, (std::vector<std::uint32_t>{0x100, 0x100})) << "the compare, then verify";
  EXPECT_EQ(seen.row_frames, 2 * 16 * 3);
}

TEST_F(ProgramChains, ABitBackToOneErasesTheBankAndWritesEveryNonBlankPageBack) {
  // The flash reads 0x00 everywhere: the image's 0xFF at 0x1000 needs the erase, and
  // every other page of the bank, holding zeros, is written back.
  std::ofstream("image.bin", std::ios::binary).write("\xFF\x7F", 2);
  chip.chain13_capture = rows_of(0x00);

  std::string errors;
  EXPECT_EQ(program({"image.bin@0x1000"}, errors), 0);
  EXPECT_EQ(check_failed, 0);
  EXPECT_THAT(errors, HasSubstr("Flash bank flash: 1 of the image's 1 pages differed, and bits that must go back to "
                                "1 need its only erase, the whole bank's: erased, 1024 pages written back"));

  const ChainFrames seen = count_frames(frames_on_chain(chip.frames, 13));
  EXPECT_EQ(seen.erase_selects, 1);
  // The image's page read first, then the rest of the bank around it.
  EXPECT_EQ(seen.read_starts, (std::vector<std::uint32_t>{0x1000, 0x0, 0x1100}));
  // Pages with bytes from outside the image first: all of them here, in one series.
  EXPECT_EQ(seen.program_starts, (std::vector<std::uint32_t>{0x0}));
  EXPECT_EQ(seen.row_frames, 1024 * 16 * 2);
}

// A link lost while the pages are written back after the whole-bank erase: the
// host held the only copy of what lay outside the image, so the bank as it was
// to be written is kept in a new file, beside an earlier one of that name.
TEST_F(ProgramChains, ALinkLostDuringTheWriteBackKeepsTheBankInAFile) {
  std::ofstream("image.bin", std::ios::binary).write("\xFF\x7F", 2);
  std::ofstream("flash-kept.bin") << "the user's own";
  const auto zeros = rows_of(0x00);
  // The compare and the rest of the bank read 1024 pages of 16 rows; the link goes
  // some way into the write-back after them.
  int captures = 0;
  chip.chain13_capture = [this, zeros, captures](int index) mutable {
    if (++captures > 1024 * 16 + 200) port->lose_link();
    return zeros(index);
  };

  std::string errors;
  EXPECT_EQ(program({"image.bin@0x1000"}, errors), -1);
  EXPECT_THAT(errors, HasSubstr("pages to write back after the whole-bank erase"));
  EXPECT_THAT(errors, HasSubstr("is kept in flash-kept-1.bin: PROGRAM flash-kept-1.bin@0x00000000 writes it"));
  std::ifstream kept("flash-kept-1.bin", std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(kept), std::istreambuf_iterator<char>()};
  std::vector<char> wanted(1024 * 256, 0);
  wanted[0x1000] = static_cast<char>(0xFF);
  wanted[0x1001] = 0x7F;
  EXPECT_EQ(bytes, wanted);
  std::ifstream earlier("flash-kept.bin");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(earlier), std::istreambuf_iterator<char>()), "the user's own");
}

}  // namespace quillox
