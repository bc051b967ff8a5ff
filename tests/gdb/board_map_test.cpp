// The board decides what GDB sees and where a GDB load may go: the memory map
// document comes from the session's board, io regions are written like RAM,
// and a flash write is refused, with the reason, outside the banks the flash
// agent programs.

#include <gtest/gtest.h>

#include <string>

#include "gdb/flash_loader.h"
#include "gdb/server.h"
#include "support/arm_fixture.h"

namespace quillox {

namespace {

Board board_with_on_chip_flash() {
  Board board = simulated_board();
  board.name = "chip";
  board.regions.push_back({"vpb", 0xE0000000, 0x200000, RegionKind::Io});
  board.banks[0].driver = FlashDriver::Lpc2000Iap;
  return board;
}

class BoardMap : public ArmFixture {
 protected:
  void SetUp() override {
    ArmFixture::SetUp();
    session.out.set_trace_enabled(false);
    port->recording = false;
    arm.in_debug = true;
  }
};

TEST_F(BoardMap, MemoryMapDocumentIsTheSessionsBoard) {
  session.board = board_with_on_chip_flash();
  GdbServer server(session, [](const std::string&) { return 0; });
  const std::string reply = server.handle("qXfer:memory-map:read::0,fff");
  ASSERT_FALSE(reply.empty());
  EXPECT_EQ(reply.substr(1), memory_map_xml(session.board));
  EXPECT_NE(reply.find("<memory type=\"ram\" start=\"0xe0000000\" length=\"0x200000\"/>"), std::string::npos);
}

TEST_F(BoardMap, FlashGoesOnlyToBanksAFlashDriverPrograms) {
  struct Case {
    const char* what;
    Board board;
    std::uint32_t address;
    const char* why;
  };
  const Case cases[] = {
      {"no bank at all", simulated_board(), 0x40000000, "0x40000000 is not in a flash bank of the board quillox-sim"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GdbTarget target(session.core, c.board);
    FlashLoader loader(target);
    const Status erased = loader.erase(c.address, 0x100);
    ASSERT_FALSE(erased);
    EXPECT_EQ(erased.error().message, c.why);
    const Status written = loader.write(c.address, "abcd");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, c.why);
  }
  // The NOR bank of the default board, its flash scan chains' bank and an LPC2000 bank
  // are taken, sector by sector.
  const Case taken[] = {
      {"the NOR bank", simulated_board(), 0x80004000, ""},
      {"the flash scan chains' bank", simulated_board(), 0x00000000, ""},
      {"an on-chip bank", board_with_on_chip_flash(), 0x00001000, ""},
  };
  for (const Case& c : taken) {
    SCOPED_TRACE(c.what);
    GdbTarget target(session.core, c.board);
    FlashLoader loader(target);
    const Status erased = loader.erase(c.address, 0x1000);
    EXPECT_TRUE(erased) << (erased ? "" : erased.error().message);
    const Status written = loader.write(c.address + 0x100, "abcd");
    EXPECT_TRUE(written) << (written ? "" : written.error().message);
    loader.abandon();
  }
}

TEST_F(BoardMap, IoRegionsAreWrittenRomIsNot) {
  Board board = board_with_on_chip_flash();
  board.regions.push_back({"boot", 0x7FFFD000, 0x3000, RegionKind::Rom});
  GdbTarget target(session.core, board);
  EXPECT_TRUE(target.write_memory(0xE000C000, std::string(4, 'x')));
  EXPECT_FALSE(target.write_memory(0x7FFFD000, std::string(4, 'x')));
  // A software breakpoint needs RAM.
  EXPECT_FALSE(target.add_point(PointKind::Software, 0xE000C000, 4));
}

}  // namespace

}  // namespace quillox
