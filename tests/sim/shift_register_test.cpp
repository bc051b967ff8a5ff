#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "bitbang_protocol.h"
#include "board.h"
#include "shift_register.h"

namespace {

// The packed register against a queue of bits: pop at TDO, push TDI at the far end.
TEST(ShiftRegister, MatchesABitQueueForEveryLengthAcrossWordEdges) {
  std::mt19937 random(7);
  for (std::size_t length : {1, 4, 32, 33, 38, 63, 64, 65, 127, 128, 132, 200, 512}) {
    for (int round = 0; round < 4; ++round) {
      qsim::ShiftRegister reg;
      reg.reset(length);
      std::deque<bool> model(length, false);
      for (std::size_t p = 0; p < length; ++p) {  // a captured value, bit by bit or 32 at a time
        if (random() % 3 != 0) continue;
        bool bit = random() & 1;
        reg.set(p, bit);
        model[p] = bit;
      }
      if (length >= 40) {
        std::size_t first = random() % (length - 32);
        std::uint32_t value = static_cast<std::uint32_t>(random());
        reg.set_word(first, 32, value);
        for (int i = 0; i < 32; ++i) model[first + static_cast<std::size_t>(i)] = (value >> i) & 1;
      }
      std::size_t shifts = random() % (2 * length + 2);
      std::vector<bool> in;
      for (std::size_t s = 0; s < shifts; ++s) {
        ASSERT_EQ(reg.out(), model.front()) << "length " << length << " shift " << s;
        bool tdi = random() & 1;
        in.push_back(tdi);
        reg.shift(tdi);
        model.pop_front();
        model.push_back(tdi);
      }
      for (std::size_t p = 0; p < length; ++p) ASSERT_EQ(reg.at(p), model[p]) << "length " << length;
      for (std::size_t first = 0; first + 5 <= length; first += 3) {
        int count = static_cast<int>(std::min<std::size_t>(32, length - first));
        std::uint32_t expected = 0;
        for (int i = 0; i < count; ++i) expected |= std::uint32_t{model[first + static_cast<std::size_t>(i)]} << i;
        ASSERT_EQ(reg.word(first, count), expected) << "length " << length << " first " << first;
      }
      std::size_t kept = std::min(shifts, length);
      std::vector<std::uint8_t> frame = reg.frame();
      ASSERT_EQ(frame.size(), kept);
      for (std::size_t i = 0; i < kept; ++i) ASSERT_EQ(frame[i] != 0, in[shifts - kept + i]);
    }
  }
}

// The same characters through apply_bitbang (which takes runs of pin characters at once)
// and one by one through the pins: the answers and the board after them agree. The stream
// walks IDCODE, BYPASS, scan chain selection and chains 1, 2 and 13, with 'R' before and
// after the rising edge, repeated levels, pauses inside scans and stray characters.
TEST(BitbangRuns, AgreeWithThePinsOneCharacterAtATime) {
  std::mt19937 random(11);
  std::string stream;
  auto clock = [&](int tms, int tdi) {
    char low = static_cast<char>('0' + 2 * tms + tdi);
    stream += low;
    if (random() % 2) stream += 'R';
    if (random() % 8 == 0) stream += low;
    stream += static_cast<char>(low + 4);
    if (random() % 4 == 0) stream += 'R';
    if (random() % 16 == 0) stream += "Bx"[random() % 2];
  };
  auto scan = [&](int bits, bool ir, std::uint32_t value) {
    clock(1, 0);
    if (ir) clock(1, 0);
    clock(0, 0);
    clock(0, 0);
    for (int i = 0; i < bits; ++i) {
      bool last = i + 1 == bits;
      if (!last && random() % 50 == 0) {  // Exit1, Pause, Exit2, back to Shift
        clock(1, static_cast<int>(random() & 1));
        clock(0, 0);
        clock(1, 0);
        clock(0, 0);
        continue;
      }
      clock(last, i < 32 ? static_cast<int>((value >> i) & 1) : static_cast<int>(random() & 1));
    }
    clock(1, 0);
    clock(0, 0);
  };
  for (int i = 0; i < 5; ++i) clock(1, 0);
  clock(0, 0);
  for (int step = 0; step < 300; ++step) {
    switch (random() % 6) {
      case 0: scan(4, true, static_cast<std::uint32_t>("\x2\xC\xE\xF\x4"[random() % 5])); break;
      case 1: scan(4, false, static_cast<std::uint32_t>("\x1\x2\xD\x3"[random() % 4])); break;
      case 2: scan(33, false, static_cast<std::uint32_t>(random())); break;
      case 3: scan(38, false, static_cast<std::uint32_t>(random())); break;
      case 4: scan(static_cast<int>(1 + random() % 140), false, static_cast<std::uint32_t>(random())); break;
      default: clock(0, 0); break;
    }
  }

  qsim::Board runs;
  std::string run_answers;
  qsim::BitbangResult result = qsim::apply_bitbang(runs, stream.data(), stream.size(), run_answers);
  EXPECT_EQ(result.consumed, stream.size());

  qsim::Board pins;
  std::string pin_answers;
  for (char c : stream) {
    if (c >= '0' && c <= '7')
      pins.set_pins((c - '0') & 4, (c - '0') & 2, (c - '0') & 1);
    else if (c == 'R')
      pin_answers += pins.tdo() ? '1' : '0';
  }
  EXPECT_EQ(run_answers, pin_answers);
  EXPECT_NE(pin_answers.find('1'), std::string::npos);
  EXPECT_EQ(runs.tap_state(), pins.tap_state());
  EXPECT_EQ(runs.tdo(), pins.tdo());
  EXPECT_EQ(runs.instruction(), pins.instruction());
  EXPECT_EQ(runs.selected_chain(), pins.selected_chain());
}

}  // namespace
