// The external NOR flash as the core's bus sees it: command sequences, status polling,
// CFI geometry, erase and program, and sequences the datasheet says must be refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "board.h"
#include "memory.h"

namespace qsim {
namespace {

constexpr std::uint16_t kDq7 = 0x80, kDq6 = 0x40, kDq5 = 0x20, kDq3 = 0x08, kDq2 = 0x04;

// Halfword cycles at word addresses of the part, as datasheet command tables give them.
struct NorBus {
  Memory memory;
  void write(std::uint32_t word, std::uint16_t value) { memory.write(kNorBase + 2 * word, value, 2); }
  std::uint16_t read(std::uint32_t word) { return static_cast<std::uint16_t>(memory.read(kNorBase + 2 * word, 2)); }
  void unlock() {
    write(0x555, 0xAA);
    write(0x2AA, 0x55);
  }
  void command(std::uint8_t code) {
    unlock();
    write(0x555, code);
  }
  void program(std::uint32_t word, std::uint16_t value) {
    command(0xA0);
    write(word, value);
  }
  void erase(std::uint32_t sector_word) {
    command(0x80);
    unlock();
    write(sector_word, 0x30);
  }
  // Toggle-bit polling as the datasheet's flowchart does it; returns the reads it took.
  unsigned wait_done(std::uint32_t word) {
    unsigned reads = 1;
    std::uint16_t previous = read(word);
    for (;;) {
      std::uint16_t now = read(word);
      ++reads;
      if (((previous ^ now) & kDq6) == 0) return reads;
      if (reads > 10000) return reads;
      previous = now;
    }
  }
};

TEST(NorFlash, AutoselectAnswersTheConfiguredIdentifiers) {
  for (std::uint32_t id : {0x00C22249u, 0x00011234u}) {
    NorBus bus;
    bus.memory.nor = NorFlash(id);
    bus.command(0x90);
    EXPECT_EQ(bus.read(0), id >> 16 & 0xFF);
    EXPECT_EQ(bus.read(1), id & 0xFFFF);
    EXPECT_EQ(bus.read(0x8000 / 2 + 2), 0) << "sector 3 reads as unprotected";
    // A word access is two cycles of the 16-bit part, low half first.
    EXPECT_EQ(bus.memory.read(kNorBase, 4), (id >> 16 & 0xFF) | (id & 0xFFFF) << 16);
    bus.write(0, 0xF0);
    EXPECT_EQ(bus.read(0), 0xFFFF);
  }
}

TEST(NorFlash, ByteStoresCarryCommandsAndByteReadsPickALane) {
  NorBus bus;
  // The core puts a stored byte on every lane, so byte stores to the byte addresses of
  // the unlock words (0xAAA, 0x554) are valid command cycles.
  bus.memory.write(kNorBase + 0xAAA, 0xAA, 1);
  bus.memory.write(kNorBase + 0x554, 0x55, 1);
  bus.memory.write(kNorBase + 0xAAA, 0x90, 1);
  EXPECT_EQ(bus.memory.read(kNorBase + 0, 1), 0xC2u);
  EXPECT_EQ(bus.memory.read(kNorBase + 2, 1), 0x49u);
  EXPECT_EQ(bus.memory.read(kNorBase + 3, 1), 0x22u);
}

TEST(NorFlash, CfiQueryDescribesTheSectorLayout) {
  NorBus bus;
  bus.memory.nor.array()[0x20] = 0x5A;
  bus.write(0x55, 0x98);
  EXPECT_EQ(std::string({static_cast<char>(bus.read(0x10)), static_cast<char>(bus.read(0x11)),
                         static_cast<char>(bus.read(0x12))}),
            "QRY");
  EXPECT_EQ(bus.read(0x13), 0x02) << "AMD/Fujitsu standard command set";
  std::uint32_t size = 1u << bus.read(0x27);
  EXPECT_EQ(size, NorFlash::kSize);
  // Derive the sectors from the erase block regions as flash software does.
  std::vector<std::uint32_t> derived;
  unsigned regions = bus.read(0x2C);
  for (unsigned r = 0; r < regions; ++r) {
    std::uint32_t base = 0x2D + 4 * r;
    std::uint32_t count = (bus.read(base) | bus.read(base + 1) << 8) + 1u;
    std::uint32_t bytes = (bus.read(base + 2) | bus.read(base + 3) << 8) * 256u;
    derived.insert(derived.end(), count, bytes);
  }
  std::vector<std::uint32_t> expected = {0x4000, 0x2000, 0x2000, 0x8000};
  expected.insert(expected.end(), 31, 0x10000);
  EXPECT_EQ(derived, expected);
  std::uint32_t offset = 0;
  ASSERT_EQ(NorFlash::sectors().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(NorFlash::sectors()[i].offset, offset);
    offset += expected[i];
  }
  EXPECT_EQ(offset, size);
  EXPECT_EQ(bus.read(0x40), 'P');
  EXPECT_EQ(bus.read(0x4F), 0x02) << "bottom boot";
  bus.write(0, 0xF0);
  EXPECT_EQ(bus.read(0x10), 0xFF5A) << "reset returns to the array";
}

TEST(NorFlash, CfiEnteredFromAutoselectReturnsThereOnReset) {
  NorBus bus;
  bus.command(0x90);
  bus.write(0x55, 0x98);
  EXPECT_EQ(bus.read(0x10), 'Q');
  bus.write(0, 0xF0);
  EXPECT_EQ(bus.read(0), 0xC2);
  bus.write(0, 0xF0);
  EXPECT_EQ(bus.read(0), 0xFFFF);
}

TEST(NorFlash, WordProgramPollsWithDataPollingAndToggleThenReadsTheData) {
  NorBus bus;
  bus.program(0x1000, 0x1234);  // bit 7 of the data is 0
  std::uint16_t first = bus.read(0x1000);
  EXPECT_EQ(first & kDq7, kDq7) << "DQ7 reads the complement of the data's bit 7";
  EXPECT_EQ(first & kDq5, 0);
  EXPECT_NE(first, 0x1234);
  std::uint16_t second = bus.read(0x1000);
  EXPECT_NE(first & kDq6, second & kDq6) << "DQ6 toggles on every read while busy";
  EXPECT_TRUE(bus.memory.nor.busy());
  bus.read(0x1000);
  EXPECT_FALSE(bus.memory.nor.busy()) << "busy for kProgramBusyReads reads";
  EXPECT_EQ(bus.read(0x1000), 0x1234);
  EXPECT_EQ(bus.memory.read(kNorBase + 0x2000, 4), 0xFFFF1234u);

  // Data# polling on a value with bit 7 set: DQ7 reads 0 until done.
  bus.program(0x1001, 0x00F0);
  unsigned reads = 0;
  while ((bus.read(0x1001) & kDq7) == 0 && reads < 100) ++reads;
  EXPECT_EQ(reads, NorFlash::kProgramBusyReads);
  EXPECT_EQ(bus.read(0x1001), 0x00F0);
}

TEST(NorFlash, ProgrammingCannotSetBitsAndReportsDq5UntilReset) {
  NorBus bus;
  bus.program(0x20, 0x1234);
  bus.wait_done(0x20);
  bus.program(0x20, 0x12F4);  // tries to set bits 6 and 7
  for (unsigned i = 0; i < NorFlash::kProgramBusyReads; ++i) bus.read(0x20);
  std::uint16_t a = bus.read(0x20), b = bus.read(0x20);
  EXPECT_EQ(a & kDq5, kDq5) << "exceeded timing limits";
  EXPECT_EQ(a & kDq7, 0) << "DQ7 still the complement of the data";
  EXPECT_NE(a & kDq6, b & kDq6) << "DQ6 still toggles";
  bus.program(0x30, 0x0000);  // ignored: only reset leaves the failed state
  EXPECT_EQ(bus.read(0x20) & kDq5, kDq5);
  bus.write(0, 0xF0);
  EXPECT_EQ(bus.read(0x20), 0x1234) << "only the bits already 0 stay 0";
  EXPECT_EQ(bus.read(0x30), 0xFFFF);
}

TEST(NorFlash, SectorEraseStatusAndExtent) {
  NorBus bus;
  std::vector<std::uint8_t>& array = bus.memory.nor.array();
  std::fill(array.begin(), array.end(), 0x00);
  bus.erase(0x8000 / 2 + 0x123);  // any address in sector 3 (0x8000-0xFFFF)
  std::uint16_t first = bus.read(0x4000);
  EXPECT_EQ(first & (kDq7 | kDq5 | kDq3), 0) << "DQ7 0 while erasing; DQ3 0 in the erase window";
  std::uint16_t in_sector = bus.read(0x4000), in_sector2 = bus.read(0x4000);
  EXPECT_EQ(in_sector & kDq3, kDq3) << "the erase has started";
  EXPECT_NE(in_sector & kDq2, in_sector2 & kDq2) << "DQ2 toggles in the erasing sector";
  std::uint16_t other = bus.read(0x10000 / 2), other2 = bus.read(0x10000 / 2);
  EXPECT_EQ(other & kDq2, other2 & kDq2) << "DQ2 does not toggle elsewhere";
  EXPECT_LT(bus.wait_done(0x4000), NorFlash::kSectorEraseBusyReads);
  EXPECT_FALSE(bus.memory.nor.busy());
  EXPECT_EQ(array[0x7FFF], 0x00);
  EXPECT_EQ(array[0x8000], 0xFF);
  EXPECT_EQ(array[0xFFFF], 0xFF);
  EXPECT_EQ(array[0x10000], 0x00);
}

TEST(NorFlash, MoreSectorsJoinInTheEraseWindowAndChipEraseClearsAll) {
  NorBus bus;
  std::vector<std::uint8_t>& array = bus.memory.nor.array();
  std::fill(array.begin(), array.end(), 0x00);
  bus.erase(0x4000 / 2);         // sector 1
  bus.write(0x30000 / 2, 0x30);  // sector 6, while the window is open
  bus.wait_done(0);
  EXPECT_EQ(array[0x3FFF], 0x00);
  EXPECT_EQ(array[0x4000], 0xFF);
  EXPECT_EQ(array[0x5FFF], 0xFF);
  EXPECT_EQ(array[0x6000], 0x00);
  EXPECT_EQ(array[0x30000], 0xFF);
  EXPECT_EQ(array[0x3FFFF], 0xFF);
  EXPECT_EQ(array[0x40000], 0x00);

  bus.command(0x80);
  bus.unlock();
  bus.write(0x555, 0x10);
  EXPECT_EQ(bus.read(0) & kDq3, kDq3);
  bus.wait_done(0);
  EXPECT_EQ(std::count(array.begin(), array.end(), 0xFF), static_cast<long>(NorFlash::kSize));
}

TEST(NorFlash, WritesWhileBusyAreIgnored) {
  NorBus bus;
  bus.program(0x40, 0x00FF);
  bus.write(0, 0xF0);         // reset is ignored during the embedded program
  bus.program(0x41, 0x0000);  // so is a new command
  bus.wait_done(0x40);
  EXPECT_EQ(bus.read(0x40), 0x00FF);
  EXPECT_EQ(bus.read(0x41), 0xFFFF);
}

TEST(NorFlash, HardwareResetAbandonsAnOperationAndReturnsToTheArray) {
  NorBus bus;
  bus.program(0x40, 0x0000);
  bus.memory.nor.hardware_reset();
  EXPECT_FALSE(bus.memory.nor.busy());
  EXPECT_EQ(bus.read(0x40), 0xFFFF);
  bus.command(0x90);
  bus.memory.nor.hardware_reset();
  EXPECT_EQ(bus.read(0), 0xFFFF) << "autoselect left";
}

TEST(NorFlash, SystemResetReachesThePart) {
  Board board;
  board.memory().write(kNorBase + 0xAAA, 0xAA, 2);
  board.memory().write(kNorBase + 0x554, 0x55, 2);
  board.memory().write(kNorBase + 0xAAA, 0x90, 2);
  ASSERT_EQ(board.memory().read(kNorBase, 2), 0xC2u);
  board.set_reset(false, true);
  board.set_reset(false, false);
  EXPECT_EQ(board.memory().read(kNorBase, 2), 0xFFFFu);
}

// Each sequence must leave the part reading its array, unchanged, with no command
// pending: a following lone data write programs nothing.
TEST(NorFlash, BadSequencesResetToReadingTheArray) {
  struct Cycle {
    std::uint32_t word;
    std::uint16_t value;
  };
  struct Case {
    const char* name;
    std::vector<Cycle> cycles;
  };
  const std::vector<Case> cases = {
      {"first unlock at the wrong address", {{0x554, 0xAA}, {0x2AA, 0x55}, {0x555, 0xA0}}},
      {"second unlock with the wrong data", {{0x555, 0xAA}, {0x2AA, 0x56}, {0x555, 0xA0}}},
      {"second unlock at the wrong address", {{0x555, 0xAA}, {0x2AB, 0x55}, {0x555, 0xA0}}},
      {"unknown command", {{0x555, 0xAA}, {0x2AA, 0x55}, {0x555, 0x77}}},
      {"command at the wrong address", {{0x555, 0xAA}, {0x2AA, 0x55}, {0x554, 0xA0}}},
      {"reset inside the unlock", {{0x555, 0xAA}, {0, 0xF0}, {0x2AA, 0x55}, {0x555, 0xA0}}},
      {"erase with a bad fourth cycle",
       {{0x555, 0xAA}, {0x2AA, 0x55}, {0x555, 0x80}, {0x555, 0xAB}, {0x2AA, 0x55}, {0x800, 0x30}}},
      {"erase with its fifth cycle at the wrong address",
       {{0x555, 0xAA}, {0x2AA, 0x55}, {0x555, 0x80}, {0x555, 0xAA}, {0x2AB, 0x55}, {0x800, 0x30}}},
      {"erase with a bad last command",
       {{0x555, 0xAA}, {0x2AA, 0x55}, {0x555, 0x80}, {0x555, 0xAA}, {0x2AA, 0x55}, {0x800, 0x20}}},
      {"erase cancelled in its window",
       {{0x555, 0xAA}, {0x2AA, 0x55}, {0x555, 0x80}, {0x555, 0xAA}, {0x2AA, 0x55}, {0x800, 0x30}, {0x800, 0xF0}}},
      {"0x98 away from the query address", {{0x56, 0x98}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NorBus bus;
    bus.memory.nor.array()[0x1000] = 0x00;
    for (const Cycle& cycle : c.cycles) bus.write(cycle.word, cycle.value);
    EXPECT_FALSE(bus.memory.nor.busy());
    bus.write(0x10, 0x0000);
    EXPECT_EQ(bus.read(0x10), 0xFFFF);
    EXPECT_EQ(bus.read(0x800), 0xFF00) << "nothing erased";
    // The part still takes a proper sequence afterwards.
    bus.program(0x10, 0x1111);
    bus.wait_done(0x10);
    EXPECT_EQ(bus.read(0x10), 0x1111);
  }
}

TEST(NorFlash, DebuggerWordReadsHaveNoSideEffects) {
  NorBus bus;
  bus.program(0x8, 0x0000);
  std::uint32_t seen = bus.memory.read_word(kNorBase + 0x10);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(bus.memory.read_word(kNorBase + 0x10), seen);
  EXPECT_TRUE(bus.memory.nor.busy());
  bus.wait_done(0x8);
  EXPECT_EQ(bus.memory.read_word(kNorBase + 0x10), 0xFFFF0000u);
}

}  // namespace
}  // namespace qsim
