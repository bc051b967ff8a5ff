// The AT91SAM7S256-class chip's registers as the core's bus sees them.
#include "at91sam7s_chip.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

using qsim::At91Sam7sChip;
using qsim::Bus;

namespace {

constexpr std::uint32_t kFlash = 0x00100000, kSram = 0x00200000;
constexpr std::uint32_t kMcRcr = 0xFFFFFF00, kMcFmr = 0xFFFFFF60, kMcFcr = 0xFFFFFF64, kMcFsr = 0xFFFFFF68;
constexpr std::uint32_t kFrdy = 1, kLocke = 4, kProge = 8;

struct Sam7 : ::testing::Test {
  std::FILE* uart = std::tmpfile();
  std::unique_ptr<At91Sam7sChip> chip;
  Bus* bus = nullptr;
  Sam7() {
    qsim::ChipOptions options;
    options.uart = uart;
    chip = std::make_unique<At91Sam7sChip>(options);
    bus = &chip->bus();
  }
  ~Sam7() override { std::fclose(uart); }

  std::uint32_t status() { return bus->read(kMcFsr, 4); }
  // A command, then MC_FSR polled until FRDY as software does; returns the status bits
  // that came with FRDY, and how many reads it took.
  std::uint32_t command(std::uint32_t fcmd, std::uint32_t page, std::uint32_t key = 0x5A, int* reads = nullptr) {
    bus->write(kMcFcr, key << 24 | page << 8 | fcmd, 4);
    std::uint32_t fsr = 0;
    int count = 0;
    do {
      fsr = status();
      ++count;
    } while ((fsr & kFrdy) == 0 && count < 100);
    if (reads) *reads = count;
    return fsr;
  }
  void fill_latch(std::uint32_t address, std::uint32_t seed) {
    for (std::uint32_t i = 0; i < 256; i += 4) bus->write(address + i, seed + i, 4);
  }
  std::string uart_text() {
    std::fflush(uart);
    std::rewind(uart);
    std::string text;
    for (int c; (c = std::fgetc(uart)) != EOF;) text.push_back(static_cast<char>(c));
    return text;
  }
};

TEST_F(Sam7, WritePageProgramsTheLatchedPageWhereverTheLatchWasFilled) {
  // The latch repeats through the flash area: filling it at another page's address (or
  // through the mirror at 0) still programs the page the command names.
  fill_latch(kFlash + 0x3000, 0x11000000);
  int reads = 0;
  EXPECT_EQ(command(0x1, 5, 0x5A, &reads) & (kLocke | kProge), 0u);
  EXPECT_EQ(reads, 3);  // FRDY stays low for two reads
  for (std::uint32_t i = 0; i < 256; i += 4) ASSERT_EQ(bus->read(kFlash + 5 * 256 + i, 4), 0x11000000 + i) << i;
  EXPECT_EQ(bus->read(kFlash + 4 * 256, 4), 0xFFFFFFFFu);
  EXPECT_EQ(bus->read(5 * 256, 4), 0x11000000u);  // flash at 0 after reset

  // Each write page starts from an erased page; with NEBP it only clears bits.
  fill_latch(0x0, 0);
  command(0x1, 5);
  EXPECT_EQ(bus->read(kFlash + 5 * 256 + 4, 4), 4u);
  bus->write(kMcFmr, 1u << 7, 4);
  for (std::uint32_t i = 0; i < 256; i += 4) bus->write(kFlash + i, 0xFFFFFFF0u, 4);
  command(0x1, 6);  // page 6 was erased: the AND leaves the latch
  EXPECT_EQ(bus->read(kFlash + 6 * 256, 4), 0xFFFFFFF0u);
  bus->write(kFlash, 0x0000FFFFu, 4);
  command(0x1, 6);  // the latch was reset to ones after the last command
  EXPECT_EQ(bus->read(kFlash + 6 * 256, 4), 0x0000FFF0u);
  EXPECT_EQ(bus->read(kFlash + 6 * 256 + 4, 4), 0xFFFFFFF0u);

  // Only word writes reach the latch.
  bus->write(kMcFmr, 0, 4);
  bus->write(kFlash + 8, 0x12, 1);
  command(0x1, 7);
  EXPECT_EQ(bus->read(kFlash + 7 * 256 + 8, 4), 0xFFFFFFFFu);

  // A command while one is under way changes nothing and reports a programming error.
  fill_latch(kFlash, 0x44000000);
  bus->write(kMcFcr, 0x5A000000u | 9u << 8 | 1u, 4);
  EXPECT_EQ(command(0x1, 10) & kProge, kProge);
  EXPECT_EQ(bus->read(kFlash + 9 * 256, 4), 0x44000000u);
  EXPECT_EQ(bus->read(kFlash + 10 * 256, 4), 0xFFFFFFFFu);
}

TEST_F(Sam7, LockBitsKeyAndGpnvmBits) {
  fill_latch(kFlash, 0x22000000);
  EXPECT_EQ(command(0x2, 64) & kLocke, 0u);  // SLB: page 64 is in region 1
  EXPECT_EQ(status() >> 16, 0x2u);
  EXPECT_EQ(command(0x1, 64 + 63) & kLocke, kLocke);  // a page of the locked region
  EXPECT_EQ(bus->read(kFlash + 127 * 256, 4), 0xFFFFFFFFu);
  EXPECT_EQ(status() & kLocke, 0u);             // LOCKE clears when read
  EXPECT_EQ(command(0x8, 0) & kLocke, kLocke);  // erase all is refused while a region is locked

  EXPECT_EQ(command(0x4, 100) & kLocke, 0u);  // CLB on any page of region 1
  EXPECT_EQ(status() >> 16, 0u);
  fill_latch(kFlash, 0x22000000);
  EXPECT_EQ(command(0x3, 200) & kLocke, 0u);  // write page and lock: region 3
  EXPECT_EQ(bus->read(kFlash + 200 * 256, 4), 0x22000000u);
  EXPECT_EQ(status() >> 16, 0x8u);
  command(0x4, 200);
  EXPECT_EQ(command(0x8, 0) & (kLocke | kProge), 0u);
  EXPECT_EQ(bus->read(kFlash + 200 * 256, 4), 0xFFFFFFFFu);

  struct Case {
    std::uint32_t fcmd, page, key, expect;
  };
  const Case cases[] = {
      {0xB, 1, 0x5A, 0x2u << 8},           // SGPB 1
      {0xB, 0, 0x5A, 0x3u << 8},           // SGPB 0
      {0xD, 1, 0x5A, 0x1u << 8},           // CGPB 1
      {0xB, 2, 0x5A, kProge | 0x1u << 8},  // no GPNVM bit 2 on this part
      {0xD, 0, 0x00, kProge | 0x1u << 8},  // without the key nothing happens
      {0x6, 0, 0x5A, kProge | 0x1u << 8},  // not a command
  };
  for (const Case& c : cases) {
    EXPECT_EQ(command(c.fcmd, c.page, c.key) & 0xFFFE, c.expect) << std::hex << c.fcmd << " " << c.page;
  }
}

TEST_F(Sam7, RemapTogglesSramAtZeroAndChipResetPutsFlashBack) {
  bus->write(kSram + 0x10, 0xCAFEF00D, 4);
  fill_latch(kFlash, 0x33000000);
  command(0x1, 0);
  EXPECT_EQ(bus->read(0x10, 4), 0x33000010u);
  bus->write(kMcRcr, 1, 4);
  EXPECT_TRUE(chip->remapped());
  EXPECT_EQ(bus->read(0x10, 4), 0xCAFEF00Du);
  bus->write(0x14, 0x1234, 2);  // SRAM at 0 takes any width
  EXPECT_EQ(bus->read(kSram + 0x14, 4), 0x1234u);
  EXPECT_EQ(bus->read(kSram + 0x10000 + 0x10, 4), 0xCAFEF00Du);  // repeated through its window
  bus->write(kMcRcr, 1, 4);
  EXPECT_EQ(bus->read(0x10, 4), 0x33000010u);
  bus->write(kMcRcr, 1, 4);
  chip->reset();
  EXPECT_FALSE(chip->remapped());
  EXPECT_EQ(bus->read(0x10, 4), 0x33000010u);
}

TEST_F(Sam7, PitInterruptThroughTheAic) {
  constexpr std::uint32_t kAicSmr1 = 0xFFFFF004, kAicSvr1 = 0xFFFFF084, kAicIvr = 0xFFFFF100, kAicIecr = 0xFFFFF120,
                          kAicEoicr = 0xFFFFF130, kAicSpu = 0xFFFFF134, kPitMr = 0xFFFFFD30, kPitPivr = 0xFFFFFD38,
                          kPitPiir = 0xFFFFFD3C;
  bus->write(kAicSmr1, 7, 4);
  bus->write(kAicSvr1, 0x00100400, 4);
  bus->write(kAicSpu, 0xDEAD, 4);
  bus->write(kAicIecr, 2, 4);
  bus->write(kPitMr, 99 | 1u << 24 | 1u << 25, 4);  // 100 counts of MCK/16
  EXPECT_EQ(chip->cycles_to_event(), 1600u);
  chip->tick(1599);
  EXPECT_FALSE(chip->interrupt_lines()->irq);
  chip->tick(1);
  EXPECT_TRUE(chip->interrupt_lines()->irq);

  EXPECT_EQ(bus->read(kAicIvr, 4), 0x00100400u);  // the handler's vector; the line drops
  EXPECT_FALSE(chip->interrupt_lines()->irq);
  EXPECT_EQ(bus->read(kAicIvr, 4), 0xDEADu);  // nothing above the level in service
  bus->write(kAicEoicr, 0, 4);
  bus->write(kAicEoicr, 0, 4);
  EXPECT_TRUE(chip->interrupt_lines()->irq);  // the PIT still asks until PIVR is read

  chip->tick(1600 * 2 + 16 * 7);  // two more periods and 7 counts
  EXPECT_EQ(bus->read(kPitPiir, 4), 3u << 20 | 7u);
  EXPECT_EQ(bus->read(kPitPivr, 4), 3u << 20 | 7u);
  EXPECT_EQ(bus->read(kPitPiir, 4), 7u);  // PICNT cleared with the status
  EXPECT_FALSE(chip->interrupt_lines()->irq);

  bus->write(kPitMr, 99 | 1u << 25, 4);  // PITEN cleared: it stops at the next wrap
  chip->tick(1600);
  EXPECT_EQ(chip->cycles_to_event(), qsim::BusDevice::kNever);
  EXPECT_TRUE(chip->interrupt_lines()->irq);
}

TEST_F(Sam7, DbguSendsOnceEnabledAndShowsTheChipId) {
  constexpr std::uint32_t kDbguCr = 0xFFFFF200, kDbguSr = 0xFFFFF214, kDbguThr = 0xFFFFF21C, kDbguCidr = 0xFFFFF240;
  EXPECT_EQ(bus->read(kDbguCidr, 4), 0x270B0940u);
  bus->write(kDbguThr, 'x', 4);  // transmitter off: lost
  EXPECT_EQ(bus->read(kDbguSr, 4) & 2u, 0u);
  bus->write(kDbguCr, 1u << 6, 4);
  EXPECT_EQ(bus->read(kDbguSr, 4) & 0x202u, 0x202u);  // TXRDY, TXEMPTY
  bus->write(kDbguThr, 'o', 4);
  bus->write(kDbguThr, 'k', 1);
  bus->write(kDbguCr, 1u << 7, 4);
  bus->write(kDbguThr, 'y', 4);
  EXPECT_EQ(uart_text(), "ok");
}

TEST_F(Sam7, ResetControllerAndWatchdogGuards) {
  constexpr std::uint32_t kRstcCr = 0xFFFFFD00, kWdtMr = 0xFFFFFD44, kPitMr = 0xFFFFFD30;
  bus->write(kPitMr, 5 | 1u << 24, 4);
  bus->write(kRstcCr, 0x00000004, 4);  // without the key
  EXPECT_EQ(bus->read(kPitMr, 4), 5u | 1u << 24);
  bus->write(kRstcCr, 0xA5000004, 4);  // PERRST
  EXPECT_EQ(bus->read(kPitMr, 4), 0x000FFFFFu);

  EXPECT_EQ(bus->read(kWdtMr, 4), 0x3FFF2FFFu);
  bus->write(kWdtMr, 0x8000, 4);
  bus->write(kWdtMr, 0x1234, 4);  // written once only
  EXPECT_EQ(bus->read(kWdtMr, 4), 0x8000u);
}

}  // namespace
