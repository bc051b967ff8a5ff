// The pin sequences of whole commands, kept as recorded references: how and
// when the host collects TDO answers may change, but never which pins change in
// which order, nor the trace.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "commands/kivoflash.h"
#include "commands/load.h"
#include "commands/outcome.h"
#include "commands/run_control.h"
#include "flashmode/flash_fixture.h"
#include "support/arm_fixture.h"
#include "support/scratch_dir.h"

namespace quillox {

namespace {

std::uint64_t fnv1a(const std::string& text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return hash;
}

// The data-register bytes and the trace of one command, as hashes and a count.
struct Recorded {
  std::uint64_t pins_hash;
  std::uint64_t pin_writes;
  std::uint64_t trace_hash;
  bool operator==(const Recorded&) const = default;
};

void PrintTo(const Recorded& r, std::ostream* os) {
  *os << "{0x" << std::hex << r.pins_hash << "ull, " << std::dec << r.pin_writes << ", 0x" << std::hex << r.trace_hash
      << "ull}";
}

}  // namespace

class PinSequence : public ArmFixture {
 protected:
  void SetUp() override {
    ArmFixture::SetUp();
    arm.core[15] = 0x8014;
    arm.core[16] = 0x000000D3;
    for (std::uint32_t i = 0; i < 64; ++i) arm.memory[0x40000000u + 4 * i] = 0x9E3779B9u * (i + 1);
    start = {port->data_write_hash, port->data_write_count};
  }
  Recorded recorded() { return {port->data_write_hash, port->data_write_count, fnv1a(trace())}; }
  std::pair<std::uint64_t, std::uint64_t> start;
};

// Recorded from the tool whose every scan sampled TDO and waited for its answers.
TEST_F(PinSequence, HaltThenLoadToAFile) {
  qx_test::ScratchDir dir;
  qx_test::CwdGuard cwd(dir.path());
  ASSERT_EQ(report(context, cmd_halt(context, {})), 0);
  EXPECT_EQ(recorded(), (Recorded{0xfc1ac526bcb3dd35ull, 2872, 0xa4a328e7838d6be6ull})) << "HALT";
  clear_trace();
  port->data_write_hash = start.first;
  port->data_write_count = start.second;
  ASSERT_EQ(report(context, cmd_load(context, std::vector<std::string>{"0x40000000", "256", "./words.bin"})), 0);
  // Recorded again when LOAD of more than a few words went to runs of block loads.
  EXPECT_EQ(recorded(), (Recorded{0x2803def5399dd1b9ull, 9008, 0x2761870fbf4e6175ull})) << "LOAD";
  std::ifstream file(dir.path() / "words.bin", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size(), 256u);
  for (std::uint32_t i = 0; i < 64; ++i) {
    std::uint32_t word = 0;
    for (std::uint32_t b = 0; b < 4; ++b)
      word |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[4 * i + b])) << (8 * b);
    ASSERT_EQ(word, arm.memory[0x40000000u + 4 * i]) << i;
  }
}

class PinSequenceFlash : public FlashFixture {};

TEST_F(PinSequenceFlash, KivoflashReadBack) {
  ScopedWorkDir dir;
  chip.chain13_capture = [](int index) -> ScanBits {
    ScanBits bits(index < 4 ? 1 : 132);
    for (std::size_t k = 0; k < bits.size(); ++k)
      bits[k] = static_cast<std::uint8_t>(((static_cast<std::size_t>(index) * 7 + k) % 3) == 0);
    return bits;
  };
  ASSERT_EQ(kivoflash({"-r"}), 0);
  const std::uint64_t trace_hash = fnv1a(trace());
  EXPECT_EQ((Recorded{port->data_write_hash, port->data_write_count, trace_hash}),
            (Recorded{0x1debb27db8cf5481ull, 4489096, 0xf8271c1edb122eacull}));  // ends clearing the debug request
}

}  // namespace quillox
