// Debug entry from a running program, against the ARM7TDMI manual's PC rules: a breakpoint
// or watchpoint entry leaves the first debug-speed instruction three instructions past the
// one the core will resume at, a debug request two. So STM R0, {R0-R15} as the first
// instruction stores resume + 24 (breakpoint, watchpoint) or resume + 20 (DBGRQ) in ARM
// state; in Thumb state MOV R0, PC as the fourth instruction of the standard sequence
// (STR R0, [R0]; NOP; NOP; MOV R0, PC) reads resume + 6 + 10 or resume + 4 + 10.
#include <gtest/gtest.h>

#include <string>

#include "board.h"
#include "jtag_driver.h"
#include "sim_log.h"

using qsim::Board;
using qsim_test::JtagDriver;
using qsim_test::kNop;

namespace {

constexpr std::uint32_t kProgram = 0x40000000;
constexpr std::uint32_t kCounter = 0x40001000;

// ADD R1, #1 three times, STR R1, [R2], ADD R1, #1 twice, B . ; in ARM or Thumb state.
void load_program(Board& board, bool thumb) {
  if (thumb) {
    const std::uint16_t code[] = {0x3101, 0x3101, 0x3101, 0x6011, 0x3101, 0x3101, 0xE7FE};
    for (std::uint32_t i = 0; i < 7; ++i) board.memory().write(kProgram + 2 * i, code[i], 2);
  } else {
    const std::uint32_t code[] = {0xE2811001, 0xE2811001, 0xE2811001, 0xE5821000, 0xE2811001, 0xE2811001, 0xEAFFFFFE};
    for (std::uint32_t i = 0; i < 7; ++i) board.memory().write(kProgram + 4 * i, code[i], 4);
  }
  board.core().system_reset(kProgram | (thumb ? 1u : 0u));
  board.core().registers().r[2] = kCounter;
}

void watch(JtagDriver& jtag, std::uint32_t address, std::uint32_t control, std::uint32_t control_mask) {
  jtag.ice_write(0x08, address);
  jtag.ice_write(0x09, 0);
  jtag.ice_write(0x0B, 0xFFFFFFFF);
  jtag.ice_write(0x0D, control_mask);
  jtag.ice_write(0x0C, control);
}

std::uint32_t thumb_twice(std::uint32_t halfword) { return halfword | (halfword << 16); }

// The PC as the debugger's first instructions see it, the captured BREAKPT bit of the first
// chain 1 scan, and R1 (how many ADDs ran).
struct Seen {
  std::uint32_t pc = 0;
  bool breakpt_bit = false;
  std::uint32_t r1 = 0;
};

Seen look(JtagDriver& jtag, bool thumb) {
  Seen seen;
  std::vector<bool> frame(33);
  jtag.select_chain(1);
  seen.breakpt_bit = jtag.scan_dr(frame)[0];
  if (!thumb) {
    std::vector<std::uint32_t> regs = jtag.store_all_registers();
    seen.pc = regs[15];
    seen.r1 = regs[1];
    return seen;
  }
  jtag.exec(thumb_twice(0x6000));  // STR R0, [R0]
  jtag.exec(thumb_twice(0x46C0));
  jtag.exec(thumb_twice(0x46C0));
  jtag.exec(thumb_twice(0x46C0));  // the store cycle
  jtag.exec(thumb_twice(0x4678));  // MOV R0, PC
  jtag.exec(thumb_twice(0x6000));  // STR R0, [R0]
  jtag.exec(thumb_twice(0x46C0));
  jtag.exec(thumb_twice(0x46C0));
  seen.pc = jtag.exec(thumb_twice(0x46C0));
  jtag.exec(thumb_twice(0x6001));  // STR R1, [R0]
  jtag.exec(thumb_twice(0x46C0));
  jtag.exec(thumb_twice(0x46C0));
  seen.r1 = jtag.exec(thumb_twice(0x46C0));
  return seen;
}

struct EntryCase {
  const char* name;
  bool thumb;
  enum { DebugRequest, Breakpoint, Watchpoint } kind;
  std::uint32_t next;      // the instruction the core stops before
  std::uint32_t pc_seen;   // what the debugger's sequence reads for the PC
  std::uint32_t adds_run;  // R1
  const char* reason;      // in the log
};

TEST(DebugEntry, EachKindLeavesThePcByTheManualsRule) {
  const EntryCase cases[] = {
      {"ARM, debug request", false, EntryCase::DebugRequest, 0x4000000C, 0x4000000C + 20, 3, "debug request"},
      {"ARM, breakpoint", false, EntryCase::Breakpoint, 0x40000010, 0x40000010 + 24, 3, "breakpoint"},
      {"ARM, watchpoint", false, EntryCase::Watchpoint, 0x40000010, 0x40000010 + 24, 3, "watchpoint"},
      {"Thumb, debug request", true, EntryCase::DebugRequest, 0x40000006, 0x40000006 + 4 + 10, 3, "debug request"},
      {"Thumb, breakpoint", true, EntryCase::Breakpoint, 0x40000008, 0x40000008 + 6 + 10, 3, "breakpoint"},
      {"Thumb, watchpoint", true, EntryCase::Watchpoint, 0x40000008, 0x40000008 + 6 + 10, 3, "watchpoint"},
  };
  for (const EntryCase& c : cases) {
    SCOPED_TRACE(c.name);
    Board board;
    JtagDriver jtag(board);
    jtag.reset();
    load_program(board, c.thumb);
    qsim::set_verbose(true);
    ::testing::internal::CaptureStderr();
    // The core stands while the host scans: running, it gets core clocks for every TCK.
    if (c.kind == EntryCase::DebugRequest) {
      board.run_core(3);  // three single-cycle ADDs
      board.core().set_still(true);
      jtag.ice_write(0x00, 0x2);
      board.core().set_still(false);
    } else if (c.kind == EntryCase::Breakpoint) {
      board.core().set_still(true);
      watch(jtag, c.next, 0x100, 0xF7);  // an instruction fetch from that address
      board.core().set_still(false);
      board.run_core(1000);
    } else {
      board.core().set_still(true);
      watch(jtag, kCounter, 0x109, 0xF6);  // a data write there
      board.core().set_still(false);
      board.run_core(1000);
    }
    std::string log = ::testing::internal::GetCapturedStderr();
    qsim::set_verbose(false);
    ASSERT_TRUE(board.core().in_debug());
    char expected[96];
    std::snprintf(expected, sizeof expected, "debug state entered (%s), next instruction at 0x%08X", c.reason, c.next);
    EXPECT_NE(log.find(expected), std::string::npos) << log;
    EXPECT_EQ(jtag.ice_read(0x01) & 0x19, c.thumb ? 0x19u : 0x09u);  // DBGACK, access done, TBIT
    if (c.kind == EntryCase::DebugRequest) jtag.ice_write(0x00, 0);
    jtag.ice_write(0x0C, 0);
    Seen seen = look(jtag, c.thumb);
    EXPECT_EQ(seen.pc, c.pc_seen);
    EXPECT_EQ(seen.r1, c.adds_run);
    EXPECT_EQ(seen.breakpt_bit, c.kind == EntryCase::Watchpoint);  // how OpenOCD tells them apart
    EXPECT_EQ(board.memory().read_word(kCounter), c.kind == EntryCase::DebugRequest ? 0u : 3u);
  }
}

TEST(DebugEntry, BranchBackByTheManualsCountResumesWhereTheCoreStopped) {
  // After a breakpoint, two debug instructions and B -7 (4 + 2 + 1) resume at the
  // breakpointed instruction; after a debug request, two and B -6 at the next one.
  for (bool request : {false, true}) {
    Board board;
    JtagDriver jtag(board);
    jtag.reset();
    load_program(board, false);
    if (request) {
      board.run_core(3);
      jtag.ice_write(0x00, 0x2);
      jtag.ice_write(0x00, 0x0);
    } else {
      watch(jtag, 0x40000010, 0x100, 0xF7);
      board.run_core(1000);
      jtag.ice_write(0x0C, 0);
    }
    std::uint32_t stopped_before = board.core().resume_address();
    jtag.exec(kNop);
    jtag.exec(kNop, true);
    jtag.exec(request ? 0xEAFFFFFA : 0xEAFFFFF9);
    jtag.scan_ir(0x4);
    jtag.idle();
    EXPECT_FALSE(board.core().in_debug());
    EXPECT_EQ(board.core().resume_address(), stopped_before);
    board.run_core(1000);
    EXPECT_TRUE(board.core().idle());  // on the B . at the end
    EXPECT_EQ(board.core().registers().r[1], 5u) << "no instruction skipped or repeated";
  }
}

TEST(DebugEntry, SystemSpeedAccessComesBackWithTheBreakptBitSet) {
  Board board;
  JtagDriver jtag(board);
  jtag.reset();
  ASSERT_TRUE(jtag.halt_with_watchpoint());
  jtag.write_register(0, 0x40000010);
  ASSERT_TRUE(jtag.system_speed(0xE4901004));  // LDR R1, [R0], #4
  jtag.select_chain(1);
  EXPECT_TRUE(jtag.scan_dr(std::vector<bool>(33))[0]);
  EXPECT_FALSE(jtag.scan_dr(std::vector<bool>(33))[0]);  // the first capture only
}

}  // namespace
