#ifndef QUILLOX_COMMANDS_ONCHIP_FLASH_H
#define QUILLOX_COMMANDS_ONCHIP_FLASH_H

// Programming a chip's own flash bank: NXP LPC2000 through the boot ROM's
// In-Application Programming calls, made by a small stub in the board's work
// area, and Atmel AT91SAM7 through its Embedded Flash Controller, driven from
// the host (page latch filled with the core's block stores, one write-page
// command per page, each page read back).
//
// Incremental: the stub CRCs the bank's erase units (sectors, pages) on the
// target, the host compares them with the image's, and only the units that
// differ are erased and written. A failure stops at the unit it happened in,
// with its address named; everything before it is done, so a second run
// finds it equal and goes on from there.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "arm/arm_core.h"
#include "base/result.h"
#include "board/board.h"

namespace quillox {

class Output;

// The contents one erase unit of a bank is to hold: all of it, 0xFF where the
// image says nothing.
struct FlashUnit {
  std::uint32_t start = 0;
  std::vector<std::uint8_t> bytes;
};

struct OnchipOptions {
  // LPC2000: the word at 0x14 made the one that lets the eight vectors sum to
  // zero, which the boot loader checks before it runs the program, when the
  // image gives the vectors. Off: the image's word is written as it is.
  bool vector_checksum = true;
  // AT91SAM7: a GPNVM bit to set once the pages are written.
  std::optional<unsigned> gpnvm_bit;
  // After writing, CRC every unit of the image again and count those that differ.
  bool verify = false;
  Output* out = nullptr;  // for the progress line of the units written (none when null)
};

struct OnchipResult {
  unsigned units = 0;       // units the image covers
  unsigned written = 0;     // of them, those that differed and were erased and written
  unsigned mismatches = 0;  // verify: units that read back different
  std::uint32_t first_mismatch = 0;
  std::vector<std::string> notes;  // what was done besides (checksum, lock bits), one line each
};

// The drivers PROGRAM and GDB's load can use for a bank.
bool onchip_driver(FlashDriver driver);

// The bank's erase units that [address, address + length) touches, each filled
// with 0xFF, in address order.
std::vector<FlashUnit> blank_units(const FlashBank& bank, std::uint32_t address, std::uint64_t length);

// The LPC2000 boot loader's check word: what the word at 0x14 must be for the
// eight vectors (the first 32 bytes of `vectors`) to sum to zero.
std::uint32_t vector_checksum(std::span<const std::uint8_t> vectors);

// CRC-32 as zlib computes it (reflected 0xEDB88320, inverted before and after);
// the stub computes the same on the target.
std::uint32_t crc32_of(std::span<const std::uint8_t> bytes);

// Programs `units` (from blank_units, filled) into `bank`, which an onchip
// driver programs. The core is stopped first if it runs; its registers, and
// the work area when the board says backup, are put back at the end (the core
// is left stopped). Errors name the unit and address that failed; a lost link
// is an adapter error.
Expected<OnchipResult> program_onchip(ArmCore& core, const Board& board, const FlashBank& bank,
                                      std::vector<FlashUnit> units, const OnchipOptions& options);

}  // namespace quillox

#endif
