// Board files: a good file read field by field, the shipped files, and one
// fixture per fault class with its whole message.

#include "board/board_file.h"

#include <gtest/gtest.h>

#include <string>

namespace quillox {
namespace {

// The smallest whole board: one TAP, RAM, flash with one bank, a work area.
// Faults are made by replacing one line of it.
const std::string kGood = R"(name = "tiny"
description = "a test board"
[jtag]
max_tck_khz = 500
[[jtag.tap]]
name = "cpu"
ir_length = 4
idcode = [0x4F1F0F0F, 0x3F0F0F0F]
arm7tdmi = true
[[region]]
name = "ram"
start = 0x40000000
size = 0x8000
kind = "ram"
[[region]]
name = "flash"
start = 0
size = 0x10000
kind = "flash"
[[flash]]
name = "main"
base = 0
size = 0x10000
driver = "lpc2000_iap"
sectors = [[0x1000, 8], [0x8000, 1]]
core_clock_khz = 12000
[work_area]
address = 0x40000000
size = 0x1000
backup = false
[reset]
trst = true
srst_delay_ms = 5
)";

std::string replaced(const std::string& from, const std::string& to, std::string text = kGood) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

TEST(BoardFile, GoodFileGivesEveryField) {
  Expected<Board> board = parse_board_file(kGood, "tiny.toml");
  ASSERT_TRUE(board.is_ok()) << board.error().message;
  EXPECT_EQ(board->name, "tiny");
  EXPECT_EQ(board->description, "a test board");
  EXPECT_EQ(board->max_tck_khz, 500u);
  EXPECT_FALSE(board->high_vectors);
  Expected<Board> high = parse_board_file("high_vectors = true\n" + kGood, "tiny.toml");
  ASSERT_TRUE(high.is_ok()) << high.error().message;
  EXPECT_TRUE(high->high_vectors);
  ASSERT_EQ(board->chain.size(), 1u);
  EXPECT_EQ(board->chain[0], (BoardTap{"cpu", 4, {0x4F1F0F0F, 0x3F0F0F0F}, 0x1, 0x3, true}));
  ASSERT_EQ(board->regions.size(), 2u);
  EXPECT_EQ(board->regions[0], (MemoryRegion{"ram", 0x40000000, 0x8000, RegionKind::Ram}));
  ASSERT_EQ(board->banks.size(), 1u);
  const FlashBank& bank = board->banks[0];
  EXPECT_EQ(bank.driver, FlashDriver::Lpc2000Iap);
  EXPECT_EQ(bank.sectors, (std::vector<SectorRun>{{0x1000, 8}, {0x8000, 1}}));
  EXPECT_EQ(bank.core_clock_khz, 12000u);
  EXPECT_EQ(bank.iap_entry, 0x7FFFFFF1u);  // the default entry
  EXPECT_EQ(board->work_area, (WorkArea{0x40000000, 0x1000, false}));
  // Reset keys not given keep the defaults.
  EXPECT_TRUE(board->reset.srst);
  EXPECT_TRUE(board->reset.trst);
  EXPECT_EQ(board->reset.srst_pulse_ms, 100u);
  EXPECT_EQ(board->reset.srst_delay_ms, 5u);
  EXPECT_TRUE(board->check_chain);

  std::uint32_t start = 0;
  EXPECT_EQ(bank.sector_of(0x8FFF, start).size, 0x8000u);
  EXPECT_EQ(start, 0x8000u);
  EXPECT_EQ(bank.sector_of(0x7FFF, start).size, 0x1000u);
  EXPECT_EQ(start, 0x7000u);
}

TEST(BoardFile, NameDefaultsToTheFileStem) {
  Expected<Board> board = parse_board_file(replaced("name = \"tiny\"\n", ""), "dir/my-board.toml");
  ASSERT_TRUE(board.is_ok()) << board.error().message;
  EXPECT_EQ(board->name, "my-board");
}

struct BadCase {
  const char* fault;
  std::string text;
  const char* message;
};

TEST(BoardFile, EachFaultIsOneMessageWithFileLineAndKey) {
  const BadCase cases[] = {
      {"TOML syntax", replaced("size = 0x8000", "size = = 1"),
       "b.toml:13: Error while parsing value: could not determine value type"},
      {"unknown top-level key", replaced("description", "descripton"), "b.toml:2: descripton: unknown key"},
      {"unknown key in a table", replaced("kind = \"ram\"", "kind = \"ram\"\ncached = true"),
       "b.toml:15: region.cached: unknown key"},
      {"parameter of another driver", replaced("core_clock_khz = 12000", "core_clock_khz = 12000\ncontroller = 1"),
       "b.toml:27: flash.controller: unknown key"},
      {"no ARM7TDMI TAP", replaced("arm7tdmi = true", "arm7tdmi = false"),
       "b.toml:3: jtag.tap.arm7tdmi: no TAP of the chain is the ARM7TDMI"},
      {"ARM7TDMI with another IR length", replaced("ir_length = 4", "ir_length = 5"),
       "b.toml:7: jtag.tap.ir_length: the ARM7TDMI's instruction register is 4 bits long"},
      {"overlapping regions", replaced("start = 0\n", "start = 0x40004000\n"),
       "b.toml:17: region.start: region \"flash\" (0x40004000-0x40013FFF) overlaps region \"ram\" "
       "(0x40000000-0x40007FFF)"},
      {"bank outside any flash region", replaced("base = 0\n", "base = 0x40000000\n"),
       "b.toml:22: flash.base: bank \"main\" (0x40000000-0x4000FFFF) is not inside a region of kind flash"},
      {"work area outside RAM", replaced("address = 0x40000000", "address = 0x40007800"),
       "b.toml:28: work_area.address: the work area (0x40007800-0x400087FF) is not inside a region of kind ram"},
      {"wrong type", replaced("backup = false", "backup = \"no\""),
       "b.toml:30: work_area.backup: expected true or false, found a string"},
      {"wrong type of a number", replaced("size = 0x1000\n", "size = 4.5\n"),
       "b.toml:29: work_area.size: expected an integer, found a floating-point number"},
      {"missing key", replaced("kind = \"ram\"\n", ""), "b.toml:10: region.kind: missing"},
      {"number out of range", replaced("start = 0x40000000", "start = 0x140000000"),
       "b.toml:12: region.start: 5368709120 is out of range (0 to 0xFFFFFFFF)"},
      {"region past the top", replaced("start = 0x40000000", "start = 0xFFFFC000"),
       "b.toml:13: region.size: the region runs past 0xFFFFFFFF (0xFFFFC000 + 0x00008000)"},
      {"unknown kind", replaced("kind = \"ram\"", "kind = \"sram\""),
       "b.toml:14: region.kind: \"sram\" is not a kind of memory (ram, rom, flash or io)"},
      {"unknown driver", replaced("\"lpc2000_iap\"", "\"stm32\""),
       "b.toml:24: flash.driver: \"stm32\" is not a flash driver (cfi_agent, flash_chains, lpc2000_iap, "
       "at91sam7_efc)"},
      {"sectors that do not add up", replaced("[0x8000, 1]", "[0x8000, 2]"),
       "b.toml:25: flash.sectors: the sectors add up to 0x00018000 bytes, the bank is 0x00010000"},
      {"a sector that is not a pair", replaced("[0x8000, 1]]", "0x8000]"),
       "b.toml:25: flash.sectors: expected [size, count], found an integer"},
      {"IR capture without 01", replaced("arm7tdmi = true", "arm7tdmi = true\nir_capture = 0x2"),
       "b.toml:10: jtag.tap.ir_capture: every TAP captures 01 in the two low bits of its IR (IEEE 1149.1)"},
      {"a value where a table is wanted",
       replaced("[work_area]\naddress = 0x40000000\nsize = 0x1000\nbackup = false\n", "",
                replaced("description = \"a test board\"", "description = \"a test board\"\nwork_area = 0x40000000")),
       "b.toml:3: work_area: expected a table, found an integer"},
      {"srst_pulls_trst without nSRST", replaced("trst = true", "srst = false\nsrst_pulls_trst = true"),
       "b.toml:33: reset.srst_pulls_trst: set, but the board has no nSRST (srst = false)"},
  };
  for (const BadCase& bad : cases) {
    Expected<Board> board = parse_board_file(bad.text, "b.toml");
    ASSERT_FALSE(board.is_ok()) << bad.fault;
    EXPECT_EQ(board.error().exit_class, ExitClass::kUsage) << bad.fault;
    EXPECT_EQ(board.error().message, bad.message) << bad.fault;
  }
}

TEST(BoardFile, MissingOrUnreadableFileIsAUsageError) {
  Expected<Board> board = read_board_file(QX_BOARDS_DIR "/no-such-board.toml");
  ASSERT_FALSE(board.is_ok());
  EXPECT_EQ(board.error().exit_class, ExitClass::kUsage);
  EXPECT_EQ(board.error().message,
            "Cannot read board file " QX_BOARDS_DIR "/no-such-board.toml (No such file or directory)");
  EXPECT_FALSE(read_board_file(QX_BOARDS_DIR).is_ok());  // a directory
}

// The shipped simulated board is exactly the board the tool uses without -b.
TEST(BoardFile, ShippedSimulatedBoardIsTheDefault) {
  Expected<Board> board = read_board_file(QX_BOARDS_DIR "/quillox-sim.toml");
  ASSERT_TRUE(board.is_ok()) << board.error().message;
  Board expected = simulated_board();
  expected.check_chain = true;
  EXPECT_EQ(*board, expected);
}

TEST(BoardFile, ShippedBoardsAreGood) {
  for (const char* name : {"lpc2148", "at91sam7s256", "quillox-sim-chain"}) {
    Expected<Board> board = read_board_file(std::string(QX_BOARDS_DIR "/") + name + ".toml");
    ASSERT_TRUE(board.is_ok()) << board.error().message;
    EXPECT_EQ(board->name, name);
    EXPECT_FALSE(board->description.empty()) << name;
    EXPECT_NE(board->arm_tap(), nullptr) << name;
    EXPECT_FALSE(board->banks.empty()) << name;
  }
}

}  // namespace
}  // namespace quillox
