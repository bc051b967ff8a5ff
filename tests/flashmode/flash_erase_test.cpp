#include "flashmode/flash_erase.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flash_fixture.h"

namespace quillox {

using ::testing::ElementsAre;

namespace {

struct Expected {
  int nbits;
  const char* hex;
};

// The address frame of each sector: the sector number most significant bit first
// in frame bits 0-3, then frame bits 17 and 18.
const char* const kAddress[8] = {"00 00 06", "08 00 06", "04 00 06", "0C 00 06",
                                 "02 00 06", "0A 00 06", "06 00 06", "0E 00 06"};

std::vector<Expected> unprotect_frames() {
  std::vector<Expected> frames{{4, "02"}, {132, "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 04"}};
  for (int s = 0; s < 8; ++s) {
    frames.push_back({19, kAddress[s]});
    frames.push_back({22, "80 70 30"});
    frames.push_back({22, "80 70 31"});
    frames.push_back({22, "80 70 30"});
    frames.push_back({22, s == 7 ? "00 50 00" : "00 50 10"});
  }
  return frames;
}

std::vector<Expected> erase_frames() {
  std::vector<Expected> frames{{4, "01"}, {132, "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 8C 04"}};
  for (int s = 0; s < 8; ++s) {
    frames.push_back({19, kAddress[s]});
    if (s == 7) break;
    frames.push_back({22, "80 50 30"});
    frames.push_back({22, "80 50 31"});
    frames.push_back({22, "80 50 10"});
  }
  frames.push_back({22, "80 40 30"});
  frames.push_back({22, "80 50 30"});
  frames.push_back({22, "00 50 00"});
  return frames;
}

void expect_frames(const std::vector<ChipFrame>& actual, const std::vector<Expected>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(actual[i].bits.size(), static_cast<std::size_t>(expected[i].nbits)) << "frame " << i;
    EXPECT_EQ(frame_hex(actual[i].bits), expected[i].hex) << "frame " << i;
  }
}

}  // namespace

class FlashUnprotectErase : public FlashFixture {};

TEST_F(FlashUnprotectErase, UnprotectFrameForFrameWithoutIdleClocks) {
  // The erase form (an incomplete form, which stopped after unprotect, is now refused).
  ASSERT_EQ(kivoflash({"-e"}), 0);
  std::vector<ChipFrame> frames = frames_on_chain(chip.frames, 13);
  ASSERT_EQ(frames.size(), 1u + 42u + 34u);
  frames.erase(frames.begin() + 43, frames.end());  // the erase
  frames.erase(frames.begin());                     // the entry's 4-bit frame
  expect_frames(frames, unprotect_frames());
  for (const ChipFrame& frame : frames) EXPECT_EQ(frame.idle_before, 0);
  EXPECT_EQ(chip.idle_since_update, 0);
  EXPECT_THAT(frame_ones(frames[2].bits), ElementsAre(17, 18));     // sector 0
  EXPECT_THAT(frame_ones(frames[7].bits), ElementsAre(3, 17, 18));  // sector 1

  std::string expected_trace = "\n-->starting to unprotect flash...\n";
  const std::string text = trace();
  std::size_t at = text.find(expected_trace);
  ASSERT_NE(at, std::string::npos);
  for (int s = 0; s < 8; ++s) {
    const std::string line = "send address, address to be sent: " + std::to_string(s) + " * 256K \n";
    const std::size_t next = text.find(line, at);
    ASSERT_NE(next, std::string::npos) << line;
    at = next;
  }
}

TEST_F(FlashUnprotectErase, EraseFrameForFrameWithTheWaitAfterTheLastSector) {
  ASSERT_EQ(kivoflash({"-e"}), 0);
  const std::vector<ChipFrame> frames = frames_after_unprotect();
  expect_frames(frames, erase_frames());
  ASSERT_EQ(frames.size(), 34u);
  // 3001 idle clocks, all between 80 40 30 and the frame after it.
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].idle_before, i == 32 ? 3001 : 0) << "frame " << i;
  }
  EXPECT_EQ(frame_hex(frames[31].bits), "80 40 30");
  EXPECT_EQ(chip.idle_since_update, 0);

  const std::string text = trace();
  std::size_t at = text.find("\n-->Erasing flash...\n");
  ASSERT_NE(at, std::string::npos);
  for (int s = 0; s < 8; ++s) {
    const std::string line = "-->sending address, address to be sent: " + std::to_string(s) + " * 256K \n";
    const std::size_t next = text.find(line, at);
    ASSERT_NE(next, std::string::npos) << line;
    at = next;
  }
  // After sector 7's address frame: the last-sector line, 80 40 30, the wait line.
  EXPECT_EQ(text.substr(at),
            "-->sending address, address to be sent: 7 * 256K \n"
            "scan in data:\n01110000 00000000 011\n"
            "-->now handle the last sector, sending last address, address to be sent: 8 * 2K  \n"
            "scan in data:\n00000001 00000010 000011\n"
            "-->wating for 3000 TCK cycle in Idle...\n"
            "scan in data:\n00000001 00001010 000011\n"
            "scan in data:\n00000000 00001010 000000\n"
            // The command's end: chain 2 selected, the debug request cleared.
            "scan in instruction:  0100\nscan in data:\n0100\nscan in instruction:  0011\n"
            "scan in data:\n00000000 00000000 00000000 00000000 000001\n");
}

}  // namespace quillox
