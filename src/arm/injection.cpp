#include "arm/injection.h"

#include <array>
#include <cassert>
#include <cstddef>

#include "base/bits.h"

namespace quillox {

namespace {

constexpr int kChain1 = 1;
constexpr int kChain1Bits = 33;
constexpr std::size_t kMaxLoadWords = 16;

// The chain-1 frame of a word: the breakpoint bit, then the word most
// significant bit first.
std::array<std::uint8_t, 5> chain1_frame(std::uint32_t word, int breakpoint) {
  assert(breakpoint == 0 || breakpoint == 1);  // the frame's one breakpoint bit
  const std::uint32_t reversed = bit_reverse(word, 32);
  return {static_cast<std::uint8_t>((reversed << 1) | (breakpoint != 0 ? 1u : 0u)),
          static_cast<std::uint8_t>(reversed >> 7), static_cast<std::uint8_t>(reversed >> 15),
          static_cast<std::uint8_t>(reversed >> 23), static_cast<std::uint8_t>(reversed >> 31)};
}

// The data-bus word in a captured chain-1 frame.
std::uint32_t chain1_word(const std::array<std::uint8_t, 5>& capture) {
  const std::uint32_t captured =
      (static_cast<std::uint32_t>(capture[0]) >> 1) | (static_cast<std::uint32_t>(capture[1]) << 7) |
      (static_cast<std::uint32_t>(capture[2]) << 15) | (static_cast<std::uint32_t>(capture[3]) << 23) |
      (static_cast<std::uint32_t>(capture[4]) << 31);
  return bit_reverse(captured, 32);
}

}  // namespace

std::uint32_t InstructionInjector::exec(std::uint32_t word, int breakpoint) {
  std::uint32_t captured = 0;
  // A lost link is the caller's to see (link_failed()); the word is then as from TDO 0.
  static_cast<void>(take_word(exec_deferred(word, breakpoint), captured));
  return captured;
}

void InstructionInjector::feed(std::uint32_t word, int breakpoint) {
  const std::array<std::uint8_t, 5> frame = chain1_frame(word, breakpoint);
  tap_.select_chain(kChain1);
  tap_.write_dr(frame.data(), kChain1Bits);
  // Update-DR to Run-Test/Idle: the core takes one clock.
  tap_.clock(0);
}

CaptureTicket InstructionInjector::exec_deferred(std::uint32_t word, int breakpoint) {
  const std::array<std::uint8_t, 5> frame = chain1_frame(word, breakpoint);
  tap_.select_chain(kChain1);
  const CaptureTicket ticket = tap_.scan_dr_deferred(frame.data(), kChain1Bits);
  tap_.clock(0);
  return ticket;
}

Status InstructionInjector::take_word(CaptureTicket ticket, std::uint32_t& word) {
  std::array<std::uint8_t, 5> capture{};
  Status status = tap_.take(ticket, capture.data());
  word = chain1_word(capture);
  return status;
}

void InstructionInjector::exec_padded(std::uint32_t instruction) {
  feed(instruction, 0);
  feed(ARM_NOP, 0);
  feed(ARM_NOP, 0);
}

std::uint32_t InstructionInjector::read_core_register(int n) {
  exec_padded(ARM_STR_R14 | register_field(n));
  return exec(ARM_NOP, 0);
}

void InstructionInjector::write_core_register(int n, std::uint32_t value) {
  // A one-register LDM rather than LDR Rn, [R14]: a word load from an address
  // that is not word-aligned comes in rotated, and R14 holds whatever the
  // stopped program left there (an odd return address after a Thumb BL).
  // LDM ignores the address's low bits.
  exec_padded(ARM_LDMIA_R14 | (1u << (n & 0xF)));
  feed(value, 0);
  feed(ARM_NOP, 0);
  if (n == 15) {
    feed(ARM_NOP, 0);
    feed(ARM_NOP, 0);
  }
}

void InstructionInjector::load_multiple(std::span<const std::uint32_t> words) {
  if (words.empty()) return;
  if (words.size() > kMaxLoadWords) words = words.first(kMaxLoadWords);
  const std::uint32_t mask = (std::uint32_t{1} << words.size()) - 1;
  exec_padded(ARM_LDMIA_R14 | mask);
  for (std::uint32_t word : words) feed(word, 0);
  feed(ARM_NOP, 0);
  if ((mask & 0x8000) != 0) {
    feed(ARM_NOP, 0);
    feed(ARM_NOP, 0);
  }
}

}  // namespace quillox
