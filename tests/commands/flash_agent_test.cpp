#include "commands/flash_agent.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "arm/ice.h"
#include "arm/registers.h"
#include "commands/outcome.h"
#include "support/test_platform.h"
#include "output/output.h"
#include "support/arm_fixture.h"

namespace quillox {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

namespace {

using Words = std::vector<std::string>;

constexpr std::uint32_t kHostWordPending = 1;  // comms control: the core has not read the last word
constexpr std::uint32_t kCoreWordWaiting = 2;  // comms control: a word from the core waits
// The stream checksum (rotate left 5, add) of 01 02 .. 10 as four little-endian words.
constexpr std::uint32_t kImageChecksum = 0x2E88E550;

}  // namespace

// FLASH needs no halted core: the agent runs. The fake answers the comms control
// register with a fixed value and the comms data register with `comms_data`.
class FlashCommand : public ArmFixture {
 protected:
  void SetUp() override {
    ArmFixture::SetUp();
    const std::filesystem::path made =
        test_platform::make_unique_directory(std::filesystem::temp_directory_path(), "quillox-flash-");
    ASSERT_FALSE(made.empty());
    ASSERT_LT(std::snprintf(directory_, sizeof directory_, "%s", made.string().c_str()),
              static_cast<int>(sizeof directory_));
  }
  void TearDown() override {
    std::filesystem::remove_all(directory_);
    ArmFixture::TearDown();
  }
  int flash(const Words& words) { return report(context, cmd_flash(context, words)); }
  // The words written to the comms data register, in order (a run of equal
  // writes is one event, " xN" at its end).
  std::vector<std::uint32_t> sent() const {
    std::vector<std::uint32_t> words;
    for (const std::string& event : arm.events) {
      if (!event.starts_with("ice write 0x05 ")) continue;
      const std::size_t times = event.find(" x", 15);
      const std::size_t count = times == std::string::npos ? 1 : std::stoul(event.substr(times + 2));
      words.insert(words.end(), count, static_cast<std::uint32_t>(std::stoul(event.substr(15), nullptr, 16)));
    }
    return words;
  }
  std::string file(const std::string& name, const std::string& bytes) {
    const std::string path = std::string(directory_) + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  int& check_failed = context.check_failed;
  char directory_[64] = {};
};

TEST(AgentStatus, EveryStatusOfTheAgentsTableHasItsMeaning) {
  EXPECT_STREQ(agent_status_meaning(0), "done");
  EXPECT_STREQ(agent_status_meaning(1), "base + offs is not inside the flash");
  EXPECT_STREQ(agent_status_meaning(8), "verify mismatch: the flash does not read back the data sent");
  for (std::uint32_t status = 0; status <= 0xB; ++status) EXPECT_STRNE(agent_status_meaning(status), "") << status;
  EXPECT_STREQ(agent_status_meaning(0xC), "");
  EXPECT_STREQ(agent_status_meaning(0xFFFFFFFF), "");
}

TEST_F(FlashCommand, EachFormSendsItsExchangeAndReadsOneReply) {
  ASSERT_TRUE(session.core.registers.set("R3", 0x3000).is_ok());
  ASSERT_TRUE(session.core.registers.set("PC", 0x8000).is_ok());
  const std::string image =
      file("image.bin", std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10", 16));
  struct Case {
    Words args;
    std::uint32_t reply;
    std::vector<std::uint32_t> words;
    int check_failed;
  };
  const std::vector<Case> cases = {
      {{"0x0"}, 1, {0xFFFFFF01, 0}, 0},  // an identifier is no status
      {{"0x0", "0x2000"}, 0, {0xFFFFFF05, 0, 0x2000}, 0},
      {{"0x0", "0x2000"}, 1, {0xFFFFFF05, 0, 0x2000}, 1},
      {{"0x0", "0x2000", "0x11", "0x22"}, 0, {0xFFFFFF09, 0, 0x2000, 8, 0x11, 0x22}, 0},
      {{"r3", "pc", "R3"}, 7, {0xFFFFFF09, 0x3000, 0x8000, 4, 0x3000}, 1},
  };
  arm.comms_control = kCoreWordWaiting;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    arm.clear_events();
    arm.comms_data = c.reply;
    check_failed = 0;
    CaptureStderr();
    EXPECT_EQ(flash(c.args), 0);
    // A refusal is said, also without -v, with the status word and its meaning.
    char said[160] = "";
    if (c.check_failed != 0) {
      std::snprintf(said, sizeof said, "FLASH %s at 0x%08X + 0x%08X refused or failed: agent status 0x%08X (%s)\n",
                    c.words[0] == 0xFFFFFF05 ? "erase" : "erase and write", c.words[1], c.words[2], c.reply,
                    agent_status_meaning(c.reply));
    }
    EXPECT_EQ(GetCapturedStderr(), said);
    EXPECT_EQ(sent(), c.words);
    EXPECT_EQ(check_failed, c.check_failed);
    // Every word waits for the core to have taken the one before; the reply is read last.
    EXPECT_EQ(std::count(arm.events.begin(), arm.events.end(), "ice read 0x04"), static_cast<long>(c.words.size() + 1));
    EXPECT_THAT(std::vector<std::string>(arm.events.end() - 2, arm.events.end()),
                ElementsAre("ice read 0x04", "ice read 0x05"));
  }

  // A file goes as a stream: the command word once the agent has taken the word
  // before, then base, offs, byte count, whole count, the checksum of the data
  // and the data written back to back with no look at the comms channel between
  // them; then the agent's checksum and its status. A word the agent had left
  // in the channel is read and dropped first. Nothing goes through RAM.
  arm.clear_events();
  arm.memory.clear();
  arm.comms_data = 0;
  arm.comms_data_reads = {0xDEADBEEF, kImageChecksum};  // left over, then the checksum; the status is 0
  check_failed = 0;
  EXPECT_EQ(flash({"0x0", "0x2000", image, "ignored", "bogus"}), 0);
  const std::vector<std::uint32_t> stream = {AGENT_CMD_WRITE_STREAM, 0,          0x2000,     16,         16,
                                             kImageChecksum,         0x04030201, 0x08070605, 0x0C0B0A09, 0x100F0E0D};
  EXPECT_EQ(sent(), stream);
  EXPECT_THAT(arm.memory, IsEmpty());
  const auto command = std::find(arm.events.begin(), arm.events.end(), "ice write 0x05 0xFFFFFF15");
  ASSERT_NE(command, arm.events.end());
  EXPECT_EQ(*std::prev(command), "ice read 0x04");
  const auto after_data = std::find_if(command, arm.events.end(),
                                       [](const std::string& event) { return !event.starts_with("ice write 0x05 "); });
  EXPECT_THAT(std::vector<std::string>(after_data, arm.events.end()),
              ElementsAre("ice read 0x04", "ice read 0x05", "ice read 0x04 x8", "ice read 0x05"));
  EXPECT_EQ(check_failed, 0);
}

// A block the agent did not take whole goes again through its RAM buffer: the
// agent (stopped inside its image) started again at its entry, the block
// stored into the buffer, one block-protocol exchange. Verbose output says so.
TEST_F(FlashCommand, AStreamThatLostWordsGoesAgainThroughTheBuffer) {
  const std::string image =
      file("image.bin", std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10", 16));
  const std::vector<std::uint32_t> data = {0x04030201, 0x08070605, 0x0C0B0A09, 0x100F0E0D};
  struct Case {
    const char* what;
    std::deque<std::uint32_t> control_reads, data_reads;
    std::string said;
  };
  const std::vector<Case> cases = {
      // Every word taken and no reply on two reads in a row: the agent waits for words that were lost.
      {"words lost",
       {0, 0, 0, 0},
       {},
       "Flash agent: words of the 4 streamed to 0x00000000 + 0x00002000 were lost; the block goes again through "
       "the agent's RAM buffer\n"},
      {"a checksum that is not the host's",
       {},
       {0, kImageChecksum ^ 0x100},
       "Flash agent: checksum 0x2E88E450 of the 4 words streamed to 0x00000000 + 0x00002000, not 0x2E88E550; the "
       "block goes again through the agent's RAM buffer\n"},
  };
  session.out.set_verbose_level(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    arm.clear_events();
    arm.memory.clear();
    arm.in_debug = false;
    arm.core[15] = AGENT_IMAGE_ADDRESS + 0x200;  // the agent's wait for a word
    arm.comms_control = kCoreWordWaiting;
    arm.comms_control_reads = c.control_reads;
    arm.comms_data = 0;
    arm.comms_data_reads = c.data_reads;
    CaptureStderr();
    EXPECT_EQ(flash({"0x0", "0x2000", image}), 0);
    EXPECT_THAT(GetCapturedStderr(), HasSubstr(c.said));
    std::vector<std::uint32_t> words = {AGENT_CMD_WRITE_STREAM, 0, 0x2000, 16, 16, kImageChecksum};
    words.insert(words.end(), data.begin(), data.end());
    words.insert(words.end(), {AGENT_CMD_WRITE_BUFFER, 0, 0x2000, 16, 16});
    EXPECT_EQ(sent(), words);
    EXPECT_EQ(arm.memory, (std::map<std::uint32_t, std::uint32_t>{{AGENT_BUFFER_ADDRESS, data[0]},
                                                                  {AGENT_BUFFER_ADDRESS + 4, data[1]},
                                                                  {AGENT_BUFFER_ADDRESS + 8, data[2]},
                                                                  {AGENT_BUFFER_ADDRESS + 12, data[3]}}));
    EXPECT_EQ(arm.resumed_at, AGENT_IMAGE_ADDRESS) << "started again at its entry";
    EXPECT_EQ(check_failed, 0);
  }
  session.out.set_verbose_level(0);

  // Stopped outside the agent's image, the core runs something else: it is not
  // started anywhere, nothing is stored, and FLASH fails.
  arm.clear_events();
  arm.memory.clear();
  arm.in_debug = false;
  arm.core[15] = 0x00001000;
  arm.resumed_at = 0;
  arm.comms_control_reads = {0, 0, 0, 0};
  CaptureStderr();
  EXPECT_EQ(flash({"0x0", "0x2000", image}), -1);
  EXPECT_THAT(GetCapturedStderr(), HasSubstr("is it running?"));
  EXPECT_THAT(arm.memory, IsEmpty());
  EXPECT_EQ(arm.resumed_at, 0u);
}

TEST_F(FlashCommand, IdentifyShowsTheIdentifierWhenVerbose) {
  arm.comms_control = kCoreWordWaiting;
  arm.comms_data = 0x00C22249;
  session.out.set_verbose_level(1);
  CaptureStderr();
  EXPECT_EQ(flash({"0"}), 0);
  EXPECT_EQ(GetCapturedStderr(), "Flash identifier 0x00C22249\n");
  session.out.set_verbose_level(0);
  EXPECT_EQ(check_failed, 0);
}

TEST_F(FlashCommand, RefusalsSendNothing) {
  const std::string odd = file("odd.bin", "12345");
  const std::string empty = file("empty.bin", "");
  struct Case {
    Words args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"base"}, "Unknown register base\n"},
      {{"0", "offs"}, "Unknown register offs\n"},
      {{"0", "0x2000", "1", "2", "three"}, "Unknown register three\n"},
      {{"0", "0x2000", "./missing.bin"}, "Failed to read ./missing.bin\n"},
      {{"0", "0x2000", empty}, "Failed to read " + empty + "\n"},
      {{"0", "0x2000", odd}, "File " + odd + " is 5 bytes long, not a whole number of 32-bit words\n"},
  };
  arm.comms_control = kCoreWordWaiting;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    CaptureStderr();
    EXPECT_EQ(flash(c.args), -1);
    EXPECT_EQ(GetCapturedStderr(), c.message);
    EXPECT_TRUE(port->accesses.empty());
  }
  EXPECT_EQ(check_failed, 0);
}

TEST_F(FlashCommand, ATimeOutEndsTheExchangeSilently) {
  // No reply: both words go, then 65,537 reads of the comms control register.
  arm.comms_control = 0;
  CaptureStderr();
  EXPECT_EQ(flash({"0", "0x2000", "5"}), -1);
  EXPECT_EQ(sent(), (std::vector<std::uint32_t>{0xFFFFFF09, 0, 0x2000, 4, 5}));
  EXPECT_EQ(arm.events.back(), "ice read 0x04 x65537");

  // The core never takes a word: the first one is not even written, the rest never tried.
  arm.clear_events();
  arm.comms_control = kHostWordPending;
  EXPECT_EQ(flash({"0", "0x2000"}), -1);
  EXPECT_THAT(sent(), IsEmpty());
  EXPECT_THAT(arm.events, ElementsAre("ice read 0x04 x65537"));
  EXPECT_EQ(GetCapturedStderr(),
            "ERROR: No reply from the flash agent within the comms channel time-out\n"
            "ERROR: The flash agent did not take word 1 of 3 (0xFFFFFF05) within the comms channel time-out: is it "
            "running?\n");
  EXPECT_EQ(check_failed, 0);
}

}  // namespace quillox
