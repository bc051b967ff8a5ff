#include "commands/kivoflash.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "base/bits.h"
#include "flash_fixture.h"
#include "flashmode/flash_mode.h"
#include "tap/tap.h"

namespace quillox {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

constexpr int kScanN = 0x2;
constexpr int kIntest = 0xC;

}  // namespace

TEST(KivoflashBitOrder, NibbleByteAndWordReversals) {
  const std::array<std::uint8_t, 8> nibbles{0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE};
  for (std::uint8_t n = 0; n < nibbles.size(); ++n) EXPECT_EQ(reverse_nibble_bits(n), nibbles[n]) << int(n);
  EXPECT_EQ(reverse_nibble_bits(0x1F), 0xF);  // bit 4 is ignored
  EXPECT_EQ(reverse_nibble_bits(0xF1), 0x8);  // so are bits 5-7

  EXPECT_EQ(reverse_byte_bits(0x01), 0x80);
  EXPECT_EQ(reverse_byte_bits(0x2C), 0x34);
  for (int bit = 0; bit < 8; ++bit) {
    EXPECT_EQ(reverse_byte_bits(static_cast<std::uint8_t>(1u << bit)), 0x80u >> bit) << bit;
  }

  std::array<std::uint8_t, 4> word{0x12, 0x34, 0x56, 0x78};
  reverse_word_bits(word);
  EXPECT_THAT(word, ElementsAre(0x1E, 0x6A, 0x2C, 0x48));
  std::array<std::uint8_t, 4> bit0{0x01, 0x00, 0x00, 0x00};  // bit 0 of a word becomes bit 31
  reverse_word_bits(bit0);
  EXPECT_THAT(bit0, ElementsAre(0x00, 0x00, 0x00, 0x80));
}

class KivoflashCommand : public FlashFixture {};

TEST_F(KivoflashCommand, ScanTestSendsTheCounterWithoutSelectingAnything) {
  session.tap.select_chain(2);  // the test must leave whatever is selected alone
  chip.frames.clear();
  tap.instructions_loaded.clear();
  clear_trace();

  EXPECT_EQ(kivoflash({"-t"}), 0);

  EXPECT_TRUE(tap.instructions_loaded.empty());
  EXPECT_EQ(session.tap.current_chain(), 2);
  ASSERT_EQ(chip.frames.size(), 1024u);
  for (const ChipFrame& frame : chip.frames) {
    ASSERT_EQ(frame.bits.size(), 32u);
    ASSERT_EQ(frame.idle_before, 0);
  }
  EXPECT_EQ(frame_hex(chip.frames[0].bits), "00 00 00 00");
  EXPECT_EQ(frame_hex(chip.frames[1].bits), "80 80 80 80");
  EXPECT_EQ(frame_hex(chip.frames[5].bits), "A0 A0 A0 A0");
  EXPECT_EQ(frame_hex(chip.frames[0x2C].bits), "34 34 34 34");
  EXPECT_EQ(frame_hex(chip.frames[255].bits), "FF FF FF FF");
  EXPECT_EQ(chip.frames[256].bits, chip.frames[0].bits);
  EXPECT_EQ(chip.frames[261].bits, chip.frames[5].bits);
  EXPECT_EQ(frame_hex(chip.frames[1023].bits), "FF FF FF FF");

  const std::string text = trace();
  const std::string first_two =
      "\ni=0 scan in data:\n00000000 00000000 00000000 00000000 \n"
      "\ni=1 scan in data:\n00000001 00000001 00000001 00000001 \n";
  EXPECT_EQ(text.substr(0, first_two.size()), first_two);
  EXPECT_THAT(text, HasSubstr("\ni=5 scan in data:\n00000101 00000101 00000101 00000101 \n"));
  EXPECT_THAT(text, HasSubstr("\ni=1023 scan in data:\n11111111 11111111 11111111 11111111 \n"));
}

TEST_F(KivoflashCommand, EntryFrameOnChain12ThenIdleThenChain13) {
  EXPECT_EQ(kivoflash({"-e"}), 0);

  // Debug request on chain 2, then chain 12, then chain 13, each selected anew.
  // ... and chain 2 again at the end, to clear the debug request.
  EXPECT_THAT(tap.instructions_loaded, ElementsAre(kScanN, kIntest, kScanN, kIntest, kScanN, kIntest, kScanN, kIntest));
  ASSERT_GE(chip.frames.size(), 6u);
  EXPECT_EQ(chip.frames[0].instruction, kScanN);
  EXPECT_EQ(frame_hex(chip.frames[0].bits), "02");
  EXPECT_EQ(chip.frames[1].chain, 2);
  EXPECT_EQ(frame_hex(chip.frames[1].bits), "02 00 00 00 20");  // DBGRQ into debug control

  EXPECT_EQ(frame_hex(chip.frames[2].bits), "0C");  // SCAN_N 12
  const ChipFrame& entry = chip.frames[3];
  EXPECT_EQ(entry.chain, 12);
  EXPECT_EQ(entry.bits.size(), 512u);
  EXPECT_THAT(frame_ones(entry.bits), ElementsAre(498, 507, 508, 510));
  EXPECT_EQ(entry.idle_before, 0);

  // Exactly 120 idle clocks between the entry frame and the selection of chain 13.
  EXPECT_EQ(chip.frames[4].instruction, kScanN);
  EXPECT_EQ(frame_hex(chip.frames[4].bits), "0D");
  EXPECT_EQ(chip.frames[4].idle_before, 120);

  EXPECT_EQ(chip.frames[5].chain, 13);
  EXPECT_THAT(chip.frames[5].bits, ElementsAre(0, 0, 1, 0));
  EXPECT_EQ(chip.frames[5].idle_before, 0);
  // The command ends by clearing the debug request, so that a reset runs the core.
  EXPECT_EQ(chip.frames.back().chain, 2);
  EXPECT_EQ(frame_hex(chip.frames.back().bits), "00 00 00 00 20");
  EXPECT_EQ(session.tap.current_chain(), 2);

  const std::string text = trace();
  const std::size_t entering = text.find("---------entering flash mode-----------\n");
  const std::size_t waiting = text.find("-->wating for 120 TCK cycle in Idle...\n");
  const std::size_t finished = text.find("---------finish setting flash mode---------\n\n");
  ASSERT_NE(entering, std::string::npos);
  ASSERT_NE(waiting, std::string::npos);
  ASSERT_NE(finished, std::string::npos);
  EXPECT_LT(entering, waiting);
  EXPECT_LT(waiting, finished);
  // The entry frame is the last scan before the wait line; chain 13 follows it.
  const std::string before_wait = text.substr(entering, waiting - entering);
  EXPECT_THAT(before_wait, HasSubstr("scan in instruction:  0100\nscan in data:\n0011\nscan in instruction:  0011\n"));
  EXPECT_TRUE(before_wait.ends_with("00000000 00100000 00011010 \n")) << before_wait.substr(before_wait.size() - 40);
  EXPECT_EQ(text.substr(waiting, finished - waiting),
            "-->wating for 120 TCK cycle in Idle...\n"
            "scan in instruction:  0100\nscan in data:\n1011\nscan in instruction:  0011\n"
            "scan in data:\n0010\n");
}

// Any form but the test and the three complete ones is a usage error that
// sends nothing: it used to enter flash mode and unprotect, then end with 0.
TEST_F(KivoflashCommand, OtherFormsAreUsageErrorsThatSendNothing) {
  const std::string usage = ". Usage: KIVOFLASH -t | -r | -e | -w file\n";
  const std::vector<std::pair<std::vector<std::string>, std::string>> forms{
      {{}, "KIVOFLASH needs an option"},
      {{"-w"}, "KIVOFLASH -w needs a file"},
      {{"-R"}, "KIVOFLASH: unknown option \"-R\""},
      {{"-E"}, "KIVOFLASH: unknown option \"-E\""},
      {{"x"}, "KIVOFLASH: unknown option \"x\""},
      {{"-W", "image.bin"}, "KIVOFLASH: unknown option \"-W\""},
      {{"-w", "a", "b"}, "KIVOFLASH -w: extra argument \"b\""},
      {{"-t", "x"}, "KIVOFLASH -t: extra argument \"x\""},
      {{"-r", "x"}, "KIVOFLASH -r: extra argument \"x\""},
      {{"-e", "x", "y"}, "KIVOFLASH -e: extra argument \"x\""},
  };
  for (const auto& [form, message] : forms) {
    SCOPED_TRACE(testing::PrintToString(form));
    chip.frames.clear();
    tap.instructions_loaded.clear();
    clear_trace();
    testing::internal::CaptureStderr();
    EXPECT_EQ(kivoflash(form), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), message + usage);
    EXPECT_THAT(chip.frames, IsEmpty());
    EXPECT_THAT(tap.instructions_loaded, IsEmpty());
    EXPECT_EQ(trace(), "");
  }
  EXPECT_EQ(check_failed, 0);
}

TEST_F(KivoflashCommand, EraseFormErasesAfterUnprotect) {
  check_failed = 1;  // never touched by this command
  EXPECT_EQ(kivoflash({"-e"}), 0);
  EXPECT_EQ(check_failed, 1);
  EXPECT_EQ(frames_on_chain(chip.frames, 13).size(), 1u + 42u + 34u);
  EXPECT_EQ(frames_on_chain(chip.frames, 2).size(), 2u);  // the debug request, set and cleared
  const std::string text = trace();
  ASSERT_NE(text.find("\n-->Erasing flash...\n"), std::string::npos);
  EXPECT_LT(text.find("starting to unprotect flash"), text.find("Erasing flash"));
}

}  // namespace quillox
