#include "commands/flash_agent.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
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
using ::testing::IsEmpty;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

namespace {

using Words = std::vector<std::string>;

constexpr std::uint32_t kHostWordPending = 1;  // comms control: the core has not read the last word
constexpr std::uint32_t kCoreWordWaiting = 2;  // comms control: a word from the core waits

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
  // The words written to the comms data register, in order.
  std::vector<std::uint32_t> sent() const {
    std::vector<std::uint32_t> words;
    for (const std::string& event : arm.events) {
      if (event.starts_with("ice write 0x05 "))
        words.push_back(static_cast<std::uint32_t>(std::stoul(event.substr(15), nullptr, 16)));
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
  for (std::uint32_t status = 0; status <= 0xA; ++status) EXPECT_STRNE(agent_status_meaning(status), "") << status;
  EXPECT_STREQ(agent_status_meaning(0xB), "");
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

  // A file goes with the block protocol: the data is stored into the agent's
  // buffer (the core stopped for it and let go again), then one exchange of
  // base, offs, byte count and whole count; a word the agent had left in the
  // channel is read and dropped first.
  arm.clear_events();
  arm.memory.clear();
  arm.comms_data = 0;
  check_failed = 0;
  EXPECT_EQ(flash({"0x0", "0x2000", image, "ignored", "bogus"}), 0);
  EXPECT_EQ(sent(), (std::vector<std::uint32_t>{AGENT_CMD_WRITE_BUFFER, 0, 0x2000, 16, 16}));
  EXPECT_EQ(arm.memory, (std::map<std::uint32_t, std::uint32_t>{{AGENT_BUFFER_ADDRESS, 0x04030201},
                                                                {AGENT_BUFFER_ADDRESS + 4, 0x08070605},
                                                                {AGENT_BUFFER_ADDRESS + 8, 0x0C0B0A09},
                                                                {AGENT_BUFFER_ADDRESS + 12, 0x100F0E0D}}));
  EXPECT_EQ(std::count(arm.events.begin(), arm.events.end(), "ice read 0x05"), 2);
  EXPECT_THAT(std::vector<std::string>(arm.events.end() - 2, arm.events.end()),
              ElementsAre("ice read 0x04", "ice read 0x05"));
  EXPECT_EQ(check_failed, 0);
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
