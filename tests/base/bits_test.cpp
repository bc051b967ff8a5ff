#include "base/bits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace quillox {

namespace {

struct ReverseCase {
  std::uint32_t value;
  int n;
  std::uint32_t reversed;
};

}  // namespace

TEST(BitReverse, ReversesTheLowBitsAndDropsTheRest) {
  const std::vector<ReverseCase> cases = {
      {0xE1A00000, 32, 0x00000587}, {1, 32, 0x80000000}, {0x12, 4, 0x4},
      {0xFFFFFFFF, 32, 0xFFFFFFFF}, {0xF0, 4, 0x0},      {0x80000000, 32, 1},
  };
  for (const ReverseCase& c : cases) {
    EXPECT_EQ(bit_reverse(c.value, c.n), c.reversed) << std::hex << c.value << " over " << std::dec << c.n;
  }
}

}  // namespace quillox
