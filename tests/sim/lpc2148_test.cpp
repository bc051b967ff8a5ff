// The LPC2148-class chip model: IAP as the boot ROM performs it (the manual's status codes
// and rules), MEMMAP, the boot loader's valid-user-code check, and Timer0 through the VIC
// to the core's IRQ.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "board.h"
#include "lpc2148_chip.h"

namespace {

namespace lpc = qsim::lpc2148;

constexpr std::uint32_t kCommand = 0x40001000, kResult = 0x40001020, kReturn = 0x40001100;
constexpr std::uint32_t kSource = 0x40002000;  // 4 KiB of data to copy
constexpr std::uint32_t kBranchToSelf = 0xEAFFFFFE;

struct Lpc {
  qsim::Board board{options()};
  static qsim::BoardOptions options() {
    qsim::BoardOptions o;
    o.chip = "lpc2148";
    o.uart = nullptr;
    return o;
  }
  qsim::Bus& bus() { return board.bus(); }
  auto& chip() { return static_cast<qsim::Lpc2148Chip&>(board.chip()); }

  struct Answer {
    std::uint32_t status;
    std::array<std::uint32_t, 4> results;
  };
  // Calls the IAP entry as a program does: R0 the command table, R1 the result table,
  // LR where to come back (a branch to itself in RAM), entering at 0x7FFFFFF1 in Thumb.
  Answer iap(std::uint32_t code, std::uint32_t p0 = 0, std::uint32_t p1 = 0, std::uint32_t p2 = 0,
             std::uint32_t p3 = 0) {
    const std::uint32_t words[5] = {code, p0, p1, p2, p3};
    for (std::uint32_t i = 0; i < 5; ++i) bus().write(kCommand + 4 * i, words[i], 4);
    for (std::uint32_t i = 0; i < 5; ++i) bus().write(kResult + 4 * i, 0xDEADBEEF, 4);
    bus().write(kReturn, kBranchToSelf, 4);
    board.core().system_reset(lpc::kIapEntry);
    qsim::RegisterFile& regs = board.core().registers();
    regs.r[0] = kCommand;
    regs.r[1] = kResult;
    regs.r[14] = kReturn;
    board.run_core(20);
    EXPECT_EQ(board.core().resume_address(), kReturn) << "IAP returns through LR";
    EXPECT_FALSE(board.core().registers().thumb());
    Answer answer{bus().read_word(kResult), {}};
    for (std::uint32_t i = 0; i < 4; ++i) answer.results[i] = bus().read_word(kResult + 4 + 4 * i);
    return answer;
  }
  void fill_source(std::uint32_t pattern) {
    for (std::uint32_t i = 0; i < 4096; i += 4) bus().write(kSource + i, pattern + i, 4);
  }
};

TEST(Lpc2148Iap, CommandsFollowTheManualsRulesAndStatusCodes) {
  Lpc t;
  t.fill_source(0x11223300);
  struct Case {
    const char* what;
    std::array<std::uint32_t, 5> command;
    std::uint32_t status;
  };
  // In order: each row sees the flash and prepared state the rows before it left.
  const Case cases[] = {
      {"unknown command", {99}, lpc::kInvalidCommand},
      {"prepare: end before start", {50, 5, 4}, lpc::kInvalidSector},
      {"prepare: sector 27 is the boot block", {50, 26, 27}, lpc::kInvalidSector},
      {"erase unprepared", {52, 1, 1, 12000}, lpc::kSectorNotPrepared},
      {"prepare 1", {50, 1, 1}, lpc::kCmdSuccess},
      {"erase 1", {52, 1, 1, 12000}, lpc::kCmdSuccess},
      {"erase re-locks the sector", {52, 1, 1, 12000}, lpc::kSectorNotPrepared},
      {"blank check 1", {53, 1, 1}, lpc::kCmdSuccess},
      {"prepare 1 again", {50, 1, 1}, lpc::kCmdSuccess},
      {"copy: source not word aligned", {51, 0x1000, kSource + 2, 256, 12000}, lpc::kSrcAddrError},
      {"copy: destination not on 256 bytes", {51, 0x1080, kSource, 256, 12000}, lpc::kDstAddrError},
      {"copy: source not RAM", {51, 0x1000, 0x00000000, 256, 12000}, lpc::kSrcAddrNotMapped},
      {"copy: destination in the boot block", {51, 0x7D000, kSource, 256, 12000}, lpc::kDstAddrNotMapped},
      {"copy: count not 256/512/1024/4096", {51, 0x1000, kSource, 128, 12000}, lpc::kCountError},
      {"copy: count 2048", {51, 0x1000, kSource, 2048, 12000}, lpc::kCountError},
      {"copy into an unprepared sector", {51, 0x2000, kSource, 256, 12000}, lpc::kSectorNotPrepared},
      {"copy 4096", {51, 0x1000, kSource, 4096, 12000}, lpc::kCmdSuccess},
      {"copy re-locks the sector", {51, 0x1000, kSource, 256, 12000}, lpc::kSectorNotPrepared},
      {"compare equal", {56, 0x1000, kSource, 4096}, lpc::kCmdSuccess},
      {"compare: count not a word multiple", {56, 0x1000, kSource, 6}, lpc::kCountError},
      {"compare: unaligned destination", {56, 0x1002, kSource, 4}, lpc::kDstAddrError},
      {"blank check finds the data", {53, 1, 1}, lpc::kSectorNotBlank},
      {"prepare 8 (32 KiB) through 26", {50, 8, 26}, lpc::kCmdSuccess},
      {"copy across into sector 8's start", {51, 0x8000, kSource, 1024, 12000}, lpc::kCmdSuccess},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(t.iap(c.command[0], c.command[1], c.command[2], c.command[3], c.command[4]).status, c.status);
  }
  EXPECT_EQ(t.bus().read_word(0x1000), 0x11223300u);
  EXPECT_EQ(t.bus().read_word(0x1FFC), 0x11223300u + 0xFFC);
  EXPECT_EQ(t.bus().read_word(0x8000), 0x11223300u);
  EXPECT_EQ(t.bus().read_word(0x8400), 0xFFFFFFFFu) << "1024 bytes, no more";
  EXPECT_EQ(t.iap(53, 1, 1).results[0], 0x1000u) << "offset of the first word that is not blank";
  EXPECT_EQ(t.iap(53, 1, 1).results[1], 0x11223300u) << "and its contents";
  EXPECT_EQ(t.iap(54).results[0], 0x0402FF25u) << "part ID";
  EXPECT_EQ(t.iap(55).results[0], lpc::kBootCodeVersion);
  t.bus().write(kSource + 8, 0, 4);
  const auto mismatch = t.iap(56, 0x1000, kSource, 256);
  EXPECT_EQ(mismatch.status, lpc::kCompareError);
  EXPECT_EQ(mismatch.results[0], 8u) << "offset of the first difference";
}

TEST(Lpc2148Iap, ProgrammingOnlyClearsBitsAndTheBusCannotWriteFlash) {
  Lpc t;
  t.fill_source(0xF0F0F000);
  t.iap(50, 0, 0);
  ASSERT_EQ(t.iap(51, 0x100, kSource, 256, 12000).status, lpc::kCmdSuccess);
  t.fill_source(0x0FFFFF00);
  t.iap(50, 0, 0);
  ASSERT_EQ(t.iap(51, 0x100, kSource, 256, 12000).status, lpc::kCmdSuccess);
  EXPECT_EQ(t.bus().read_word(0x100), 0xF0F0F000u & 0x0FFFFF00u);
  t.bus().write(0x100, 0x12345678, 4);
  t.bus().write(0x104, 0x12, 1);
  EXPECT_EQ(t.bus().read_word(0x100), 0xF0F0F000u & 0x0FFFFF00u);
  EXPECT_EQ(t.bus().read_word(0x104), (0xF0F0F004u & 0x0FFFFF04u));
}

TEST(Lpc2148Memory, MemmapChoosesWhatTheVectorsShow) {
  Lpc t;
  t.bus().write(0x40000000, 0x0000CAFE, 4);
  t.fill_source(0xAB000000);
  t.iap(50, 0, 0);
  t.iap(51, 0, kSource, 256, 12000);
  const std::uint32_t boot_vector = t.bus().read_word(lpc::kBootBlockBase);
  struct Case {
    std::uint32_t memmap, expected;
  };
  for (const Case& c : {Case{0, boot_vector}, Case{1, 0xAB000000u}, Case{2, 0x0000CAFEu}}) {
    SCOPED_TRACE(c.memmap);
    t.bus().write(lpc::kMemmap, c.memmap, 4);
    EXPECT_EQ(t.bus().read(lpc::kMemmap, 4), c.memmap);
    EXPECT_EQ(t.bus().read_word(0), c.expected);
    EXPECT_EQ(t.bus().read_word(0x40), 0xAB000040u) << "only 64 bytes are remapped";
  }
}

// The boot block is seen at 0x7FFFD000-0x7FFFFFFF and nowhere above: a read of the
// external memory space past it once ran off the end of the flash array.
TEST(Lpc2148Memory, TheBootBlockEndsAtTheTopOfTheOnChipArea) {
  Lpc t;
  EXPECT_EQ(t.bus().read_word(0x7FFFFFFC), t.bus().read_word(lpc::kBootBlockBase + lpc::kBootBlockSize - 4));
  for (std::uint32_t address : {0x80000000u, 0x81000000u, 0xDFFFFFFCu}) {
    EXPECT_EQ(t.bus().read_word(address), 0u) << std::hex << address;
  }
}

// A flash program whose vectors sum to zero runs after reset; off by one, the boot loader
// keeps the core.
TEST(Lpc2148Boot, TheBootLoaderRunsOnlyUserCodeWithAValidVectorChecksum) {
  for (bool valid : {true, false}) {
    SCOPED_TRACE(valid ? "valid" : "invalid");
    Lpc t;
    std::vector<std::uint32_t> vectors = {0xEA00000E, 0xEAFFFFFE, 0xEAFFFFFE, 0xEAFFFFFE,
                                          0xEAFFFFFE, 0,          0xEAFFFFFE, 0xEAFFFFFE};
    std::uint32_t sum = 0;
    for (std::uint32_t v : vectors) sum += v;
    vectors[5] = 0u - sum + (valid ? 0u : 1u);
    for (std::uint32_t i = 0; i < 64; ++i) t.bus().write(kSource + 4 * i, i < 8 ? vectors[i] : kBranchToSelf, 4);
    t.iap(50, 0, 0);
    ASSERT_EQ(t.iap(51, 0, kSource, 256, 12000).status, lpc::kCmdSuccess);
    t.board.set_reset(false, true);
    t.board.set_reset(false, false);
    t.board.run_core(100);
    if (valid) {
      EXPECT_EQ(t.board.core().resume_address(), 0x40u) << "the reset vector's branch, in flash";
      EXPECT_EQ(t.chip().memmap(), 1u);
    } else {
      EXPECT_EQ(t.board.core().resume_address(), lpc::kBootLoaderWait);
      EXPECT_EQ(t.chip().memmap(), 0u);
    }
  }
}

TEST(Lpc2148Timer0, AMatchInterruptReachesTheCoreThroughTheVic) {
  Lpc t;
  // PCLK is CCLK/4 after reset: MR0 = 10 matches after 40 core clocks.
  qsim::Bus& bus = t.bus();
  bus.write(0xE0004018, 10, 4);      // T0MR0
  bus.write(0xE0004014, 3, 4);       // T0MCR: interrupt and reset on MR0
  bus.write(0xE0004004, 1, 4);       // T0TCR: count
  bus.write(0xFFFFF100, 0x4321, 4);  // VICVectAddr0
  bus.write(0xFFFFF200, 0x24, 4);    // VICVectCntl0: enabled, channel 4 (Timer0)
  bus.write(0xFFFFF010, 1u << 4, 4);
  EXPECT_EQ(t.chip().cycles_to_event(), 40u);
  t.chip().tick(39);
  EXPECT_EQ(bus.read(0xE0004000, 4), 0u);
  EXPECT_FALSE(t.chip().interrupt_lines()->irq);
  t.chip().tick(1);
  EXPECT_EQ(bus.read(0xE0004000, 4), 1u) << "T0IR: MR0";
  EXPECT_EQ(bus.read(0xE0004008, 4), 0u) << "reset on match";
  EXPECT_EQ(bus.read(0xFFFFF000, 4), 1u << 4) << "VICIRQStatus";
  EXPECT_EQ(bus.read(0xFFFFF030, 4), 0x4321u) << "VICVectAddr gives slot 0's vector";
  EXPECT_TRUE(t.chip().interrupt_lines()->irq);
  bus.write(0xE0004000, 1, 4);
  EXPECT_FALSE(t.chip().interrupt_lines()->irq) << "clearing T0IR drops the request";

  // And through the board: a core waiting in a loop with IRQ enabled takes the interrupt.
  bus.write(kReturn, kBranchToSelf, 4);
  t.board.core().system_reset(kReturn);
  t.board.core().registers().set_cpsr(0x13);
  bus.write(lpc::kMemmap, 2, 4);            // vectors from RAM
  bus.write(0x40000018, kBranchToSelf, 4);  // IRQ vector: wait there
  t.board.run_core(200);
  EXPECT_EQ(t.board.core().registers().mode(), 0x12u);
  EXPECT_EQ(t.board.core().resume_address(), 0x18u);
  EXPECT_EQ(t.board.core().registers().r[14], kReturn + 4);
}

}  // namespace
