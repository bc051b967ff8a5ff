// The flash agent's word protocol on the simulated board in-process: the built
// agent binary in RAM, the core running it, and a JTAG host that drives the
// comms channel word by word. This reaches what quillox never sends (unknown
// command words, bad lengths) and what it cannot time (a halt between two data
// words, the flash changed under the agent).

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "board.h"
#include "jtag_driver.h"
#include "protocol.h"

namespace {

using Words = std::vector<std::uint32_t>;

constexpr const char* kAgentBin = QUILLOX_AGENT_BIN;
constexpr std::uint32_t kCommsControl = 0x04, kCommsData = 0x05, kDebugControl = 0x00;
constexpr std::uint32_t kSector = 0x10000;  // a 64K sector of the part, offset in the flash
constexpr std::uint32_t kBase = 0x80000000;

class AgentOnBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ifstream in(kAgentBin, std::ios::binary);
    if (!in) GTEST_SKIP() << "the agent was not built (no arm-none-eabi-gcc)";
    const std::vector<std::uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(board.memory().load(0x40000000, image.data(), image.size()));
    // The reset vector jumps to the agent: LDR PC, [PC, #-4]; .word 0x40000000.
    const std::uint8_t vector[] = {0x04, 0xF0, 0x1F, 0xE5, 0x00, 0x00, 0x00, 0x40};
    ASSERT_TRUE(board.memory().load(0, vector, sizeof vector));
    jtag.reset();
    start_agent();
  }

  // Lets the core reach the agent's wait for a command, as it does long before a
  // host can scan a word in once the core runs: at its entry the agent drops a
  // word already waiting, left over from an exchange cut short.
  void start_agent() { board.run_core(kStartCycles); }

  // The host's side, bounded like quillox's: the core runs between two polls.
  bool send(std::uint32_t word) {
    for (int poll = 0; poll < kPolls; ++poll) {
      if ((jtag.ice_read(kCommsControl) & 1) == 0) {
        jtag.ice_write(kCommsData, word);
        return true;
      }
      board.run_core(kCyclesPerPoll);
    }
    return false;
  }
  std::optional<std::uint32_t> receive() {
    for (int poll = 0; poll < kPolls; ++poll) {
      if ((jtag.ice_read(kCommsControl) & 2) != 0) return jtag.ice_read(kCommsData);
      board.run_core(kCyclesPerPoll);
    }
    return std::nullopt;
  }
  std::optional<std::uint32_t> exchange(const Words& words) {
    for (std::uint32_t word : words) {
      if (!send(word)) return std::nullopt;
    }
    return receive();
  }
  std::optional<std::uint32_t> write(std::uint32_t offset, const Words& data) {
    Words words{AGENT_CMD_ERASE_WRITE, kBase, offset, static_cast<std::uint32_t>(4 * data.size())};
    words.insert(words.end(), data.begin(), data.end());
    return exchange(words);
  }
  std::uint32_t flash_word(std::uint32_t offset) { return board.memory().read_word(kBase + offset); }
  bool sector_blank(std::uint32_t offset, std::uint32_t size) {
    for (std::uint32_t at = offset; at < offset + size; at += 4) {
      if (flash_word(at) != 0xFFFFFFFF) return false;
    }
    return true;
  }
  Words pattern(std::size_t count, std::uint32_t seed) {
    Words words(count);
    for (std::size_t i = 0; i < count; ++i) words[i] = seed * 0x9E3779B9u + static_cast<std::uint32_t>(i) * 0x01000193u;
    return words;
  }

  static constexpr int kPolls = 65537;
  static constexpr std::uint64_t kCyclesPerPoll = 200;
  static constexpr std::uint64_t kStartCycles = 10000;
  qsim::Board board;
  qsim_test::JtagDriver jtag{board};
};

TEST_F(AgentOnBoard, ServesTheThreeExchangesOneAfterAnother) {
  EXPECT_EQ(exchange({AGENT_CMD_IDENTIFY, kBase}), 0x00C22249u);
  const Words data = pattern(kSector / 4, 1);
  EXPECT_EQ(write(kSector, data), AGENT_OK);
  for (std::uint32_t i = 0; i < data.size(); ++i) ASSERT_EQ(flash_word(kSector + 4 * i), data[i]) << i;
  EXPECT_EQ(exchange({AGENT_CMD_ERASE, kBase, kSector + 0x1234}), AGENT_OK);
  EXPECT_TRUE(sector_blank(kSector, kSector));
  EXPECT_EQ(exchange({AGENT_CMD_IDENTIFY, 0}), 0x00C22249u);
}

TEST_F(AgentOnBoard, BadWordsGetTheirOwnStatusAndTheAgentStaysInStep) {
  ASSERT_EQ(write(kSector, {0x11111111}), AGENT_OK);
  const struct {
    const char* what;
    Words words;
    std::uint32_t status;
  } cases[] = {
      {"an unknown command word", {0x12345678}, AGENT_UNKNOWN_COMMAND},
      {"length zero", {AGENT_CMD_ERASE_WRITE, kBase, kSector, 0}, AGENT_BAD_LENGTH},
      {"length 6 and its one whole word", {AGENT_CMD_ERASE_WRITE, kBase, kSector, 6, 0}, AGENT_BAD_LENGTH},
      {"length 3 and no word", {AGENT_CMD_ERASE_WRITE, kBase, kSector, 3}, AGENT_BAD_LENGTH},
      {"an odd address", {AGENT_CMD_ERASE_WRITE, kBase, kSector + 1, 4, 0}, AGENT_MISALIGNED},
      {"erase outside the flash", {AGENT_CMD_ERASE, 0x40000000, 0}, AGENT_OUTSIDE_FLASH},
      {"write outside the flash", {AGENT_CMD_ERASE_WRITE, kBase, 0x200000, 4, 0}, AGENT_OUTSIDE_FLASH},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(exchange(c.words), c.status);
    EXPECT_EQ(exchange({AGENT_CMD_IDENTIFY, kBase}), 0x00C22249u);
  }
  // Twice the sector: all 32768 words are read and dropped before the reply.
  Words past{AGENT_CMD_ERASE_WRITE, kBase, kSector, 2 * kSector};
  const Words data = pattern(2 * kSector / 4, 2);
  past.insert(past.end(), data.begin(), data.end());
  EXPECT_EQ(exchange(past), AGENT_PAST_SECTOR);
  EXPECT_EQ(exchange({AGENT_CMD_IDENTIFY, kBase}), 0x00C22249u);
  EXPECT_EQ(flash_word(kSector), 0x11111111u) << "a refused exchange changed the flash";
  EXPECT_TRUE(sector_blank(kSector + 4, kSector - 4));
}

TEST_F(AgentOnBoard, FailuresWhileProgrammingAreReportedAfterTheLastDataWord) {
  const Words data = pattern(64, 3);
  // Word 10 of the range already lost some bits: programming cannot set them
  // again, the part raises DQ5, and the agent reports a program time-out.
  Words words{AGENT_CMD_ERASE_WRITE, kBase, kSector, 4 * 64};
  for (std::uint32_t word : words) ASSERT_TRUE(send(word));
  ASSERT_TRUE(send(data[0]));  // the agent takes it only once the sector is erased
  ASSERT_TRUE(send(data[1]));
  board.memory().nor.array()[kSector + 4 * 10] = 0x00;
  board.memory().nor.array()[kSector + 4 * 10 + 1] = 0x00;
  for (std::size_t i = 2; i < data.size(); ++i) ASSERT_TRUE(send(data[i]));
  EXPECT_EQ(receive(), AGENT_PROGRAM_TIMEOUT);
  EXPECT_EQ(exchange({AGENT_CMD_IDENTIFY, kBase}), 0x00C22249u);

  // A word that changes after it was programmed and read back is caught by the
  // final read of the whole range.
  for (std::uint32_t word : words) ASSERT_TRUE(send(word));
  for (std::size_t i = 0; i < 3; ++i) ASSERT_TRUE(send(data[i]));
  board.memory().nor.array()[kSector] ^= 0x01;  // the first word, programmed and read back by now
  for (std::size_t i = 3; i < data.size(); ++i) ASSERT_TRUE(send(data[i]));
  EXPECT_EQ(receive(), AGENT_PROGRAM_VERIFY);
  EXPECT_EQ(write(kSector, data), AGENT_OK);
}

// The block protocol: the data is in the RAM buffer before the one exchange.
TEST_F(AgentOnBoard, BlocksFromTheBufferAreCheckedErasedOnceProgrammedAndReadBack) {
  const auto to_buffer = [this](const Words& words) {
    ASSERT_TRUE(board.memory().load(AGENT_BUFFER_ADDRESS, reinterpret_cast<const std::uint8_t*>(words.data()),
                                    4 * words.size()));
  };
  const auto block = [this](std::uint32_t offset, std::uint32_t length, std::uint32_t whole) {
    return exchange({AGENT_CMD_WRITE_BUFFER, kBase, offset, length, whole});
  };
  ASSERT_EQ(write(kSector + kSector / 2, {0x11111111}), AGENT_OK);  // erased by the first block

  // A 64 KiB sector in two 32 KiB blocks: the first erases, the second only programs.
  const Words first = pattern(AGENT_BUFFER_BYTES / 4, 4);
  const Words second = pattern(AGENT_BUFFER_BYTES / 4, 5);
  to_buffer(first);
  EXPECT_EQ(block(kSector, AGENT_BUFFER_BYTES, kSector), AGENT_OK);
  EXPECT_TRUE(sector_blank(kSector + AGENT_BUFFER_BYTES, kSector - AGENT_BUFFER_BYTES));
  to_buffer(second);
  EXPECT_EQ(block(kSector + AGENT_BUFFER_BYTES, AGENT_BUFFER_BYTES, 0), AGENT_OK);
  for (std::uint32_t i = 0; i < first.size(); ++i) {
    ASSERT_EQ(flash_word(kSector + 4 * i), first[i]) << i;
    ASSERT_EQ(flash_word(kSector + AGENT_BUFFER_BYTES + 4 * i), second[i]) << i;
  }

  // Refused before anything is erased or programmed; the agent stays in step.
  const struct {
    const char* what;
    std::uint32_t offset, length, whole, status;
  } refused[] = {
      {"a whole write past the sector", kSector, 4, kSector + 4, AGENT_PAST_SECTOR},
      {"a block past the sector", kSector + kSector - 4, 8, 0, AGENT_PAST_SECTOR},
      {"a block larger than the buffer", kSector, AGENT_BUFFER_BYTES + 4, kSector, AGENT_BAD_LENGTH},
      {"length zero", kSector, 0, 0, AGENT_BAD_LENGTH},
      {"an odd address", kSector + 1, 4, 4, AGENT_MISALIGNED},
      {"outside the flash", 0x200000, 4, 4, AGENT_OUTSIDE_FLASH},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(block(c.offset, c.length, c.whole), c.status);
    EXPECT_EQ(exchange({AGENT_CMD_IDENTIFY, kBase}), 0x00C22249u);
    ASSERT_EQ(flash_word(kSector), first[0]) << "a refused block changed the flash";
  }

  // A following block over words already programmed cannot set their bits again.
  to_buffer({0xFFFFFFFF, ~first[1]});
  EXPECT_NE(block(kSector, 8, 0), AGENT_OK);
  EXPECT_EQ(exchange({AGENT_CMD_IDENTIFY, kBase}), 0x00C22249u);
}

// The stream protocol as quillox sends it: the command word once the agent has
// taken the word before, then the header and the data written back to back,
// with no poll and no run of the core between them but the clocks their own TCK
// cycles give it.
TEST_F(AgentOnBoard, AStreamWithoutPollsIsTakenWholeAndABadChecksumWritesNothing) {
  const auto checksum = [](const Words& words) {
    std::uint32_t sum = 0;
    for (std::uint32_t word : words) sum = ((sum << 5) | (sum >> 27)) + word;
    return sum;
  };
  const auto stream = [this](std::uint32_t offset, std::uint32_t length, std::uint32_t whole, const Words& data,
                             std::uint32_t sum) {
    EXPECT_TRUE(send(AGENT_CMD_WRITE_STREAM));
    for (std::uint32_t word : {kBase, offset, length, whole, sum}) jtag.ice_write(kCommsData, word);
    for (std::uint32_t word : data) jtag.ice_write(kCommsData, word);
    const std::optional<std::uint32_t> taken = receive();
    return std::pair{taken, receive()};
  };
  using Replies = std::pair<std::optional<std::uint32_t>, std::optional<std::uint32_t>>;
  ASSERT_EQ(write(kSector + kSector / 2, {0x11111111}), AGENT_OK);  // erased by the first block
  const Words first = pattern(AGENT_BUFFER_BYTES / 4, 6);
  const Words second = pattern(AGENT_BUFFER_BYTES / 4, 7);

  // A checksum that is not the data's: the agent says what it took and touches nothing.
  EXPECT_EQ(stream(kSector, AGENT_BUFFER_BYTES, kSector, first, checksum(first) + 1),
            (Replies{checksum(first), AGENT_STREAM_CHECKSUM}));
  EXPECT_EQ(flash_word(kSector + kSector / 2), 0x11111111u) << "the sector was erased";
  EXPECT_EQ(exchange({AGENT_CMD_IDENTIFY, kBase}), 0x00C22249u);

  // A 64 KiB sector in two 32 KiB streams: the first erases, the second only programs.
  EXPECT_EQ(stream(kSector, AGENT_BUFFER_BYTES, kSector, first, checksum(first)), (Replies{checksum(first), AGENT_OK}));
  EXPECT_EQ(stream(kSector + AGENT_BUFFER_BYTES, AGENT_BUFFER_BYTES, 0, second, checksum(second)),
            (Replies{checksum(second), AGENT_OK}));
  for (std::uint32_t i = 0; i < first.size(); ++i) {
    ASSERT_EQ(flash_word(kSector + 4 * i), first[i]) << i;
    ASSERT_EQ(flash_word(kSector + AGENT_BUFFER_BYTES + 4 * i), second[i]) << i;
  }

  // Longer than the buffer: every word is taken and counted, nothing written.
  Words longer = pattern(AGENT_BUFFER_BYTES / 4 + 1, 8);
  EXPECT_EQ(stream(kSector, AGENT_BUFFER_BYTES + 4, kSector, longer, checksum(longer)),
            (Replies{checksum(longer), AGENT_BAD_LENGTH}));
  EXPECT_EQ(exchange({AGENT_CMD_IDENTIFY, kBase}), 0x00C22249u);
  EXPECT_EQ(flash_word(kSector), first[0]) << "a refused stream changed the flash";
}

// The CRC exchange against zlib's CRC-32 of the same bytes (values from Python's zlib.crc32).
TEST_F(AgentOnBoard, CrcOfAFlashRangeIsZlibsAndABadRangeGetsZero) {
  const auto crc = [this](std::uint32_t offset, std::uint32_t length) {
    return exchange({AGENT_CMD_CRC, kBase, offset, length});
  };
  EXPECT_EQ(crc(kSector, kSector), 0xDEAB7E4Eu) << "the erased sector";
  ASSERT_EQ(write(kSector, {0x34333231, 0x38373635}), AGENT_OK);  // "12345678"
  EXPECT_EQ(crc(kSector, 8), 0x9AE0DAAFu);
  EXPECT_EQ(crc(kSector, kSector), 0x9EBCB71Bu);
  const struct {
    const char* what;
    std::uint32_t offset, length;
  } bad[] = {
      {"length zero", kSector, 0},
      {"an odd address", kSector + 1, 8},
      {"an odd length", kSector, 7},
      {"past the end of the flash", 0x1FFFF0, 0x20},
      {"wrapping past 0xFFFFFFFF", kSector, 0xFFFFFFF0u},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(crc(c.offset, c.length), 0u);
    EXPECT_EQ(exchange({AGENT_CMD_IDENTIFY, kBase}), 0x00C22249u);
  }
}

TEST_F(AgentOnBoard, AHaltBetweenDataWordsLeavesNoGoodStatusBehind) {
  const Words data = pattern(kSector / 4, 4);
  Words words{AGENT_CMD_ERASE_WRITE, kBase, kSector, kSector};
  words.insert(words.end(), data.begin(), data.begin() + 100);
  for (std::uint32_t word : words) ASSERT_TRUE(send(word));
  board.run_core(10000);  // data[99] taken and programmed
  // The debugger stops the core (DBGRQ): the next word is never taken and the
  // host gives up, as quillox does after its poll limit.
  jtag.ice_write(kDebugControl, 2);
  board.run_core(kCyclesPerPoll);
  ASSERT_TRUE(board.core().in_debug());
  EXPECT_TRUE(send(data[100]));  // the agent took data[99]: the data register is free
  EXPECT_FALSE(send(data[101]));
  EXPECT_EQ(jtag.ice_read(kCommsControl) & 2, 0u) << "the agent replied to a half-served exchange";
  EXPECT_EQ(flash_word(kSector + 4 * 99), data[99]);
  EXPECT_TRUE(sector_blank(kSector + 4 * 100, kSector - 4 * 100));

  // A system reset restarts the agent from its entry (reset vector) with the
  // comms channel cleared: the sector is then written whole and reported good.
  jtag.ice_write(kDebugControl, 0);
  board.set_reset(false, true);
  board.set_reset(false, false);
  start_agent();
  // A part left between unlock cycles (an agent stopped in the middle of a
  // command) is brought back to read-array mode by the next exchange.
  board.memory().write(kBase + 2 * 0x555, 0xAA, 2);
  board.memory().write(kBase + 2 * 0x2AA, 0x55, 2);
  EXPECT_EQ(write(kSector, data), AGENT_OK);
  for (std::uint32_t i = 0; i < data.size(); ++i) ASSERT_EQ(flash_word(kSector + 4 * i), data[i]) << i;
}

}  // namespace
