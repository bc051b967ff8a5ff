#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "frontend/output.h"
#include "jtag/adapter.h"
#include "jtag/memory_port.h"
#include "jtag/tap.h"
#include "support/process.h"

namespace fs = std::filesystem;

namespace {

// What a remote_bitbang server must receive for these data-register writes:
// one character per write, 's'/'r' before a write that changes the reset line.
std::string expected_stream(const std::vector<PortAccess>& accesses, std::uint16_t base) {
  std::string stream;
  bool reset_asserted = false;
  for (const PortAccess& access : accesses) {
    if (!access.is_write) {
      stream += 'R';
      continue;
    }
    if (access.address != base) continue;
    const bool asserted = (access.value & 0x01) == 0;
    if (asserted != reset_asserted) stream += asserted ? 's' : 'r';
    reset_asserted = asserted;
    stream += static_cast<char>('0' + ((access.value >> 2) & 1) * 4 + ((access.value >> 1) & 1) * 2 +
                                ((access.value >> 3) & 1));
  }
  return stream;
}

void run_sequence() {
  tap_reset();
  scan_ir(TAP_IDCODE);
  adapter_set_reset(1);
  tap_clock(0);
}

}  // namespace

class RemoteBitbang : public ::testing::Test {
 protected:
  void SetUp() override {
    record_ = fs::temp_directory_path() / ("quillox-rbb-" + std::to_string(::getpid()) + ".txt");
    fs::remove(record_);
    server_ = std::make_unique<BackgroundProcess>(std::vector<std::string>{
        build_directory() + "/quillox_test_rbb_server", "--record", record_.string()});
    port_ = server_->read_line();
    ASSERT_FALSE(port_.empty());
    null_stdout_ = std::fopen("/dev/null", "w");
    output_redirect_stdout_for_test(null_stdout_);
    adapter_reset_for_test();
    select_chain(NO_CHAIN);
  }
  void TearDown() override {
    adapter_reset_for_test();
    output_redirect_stdout_for_test(nullptr);
    std::fclose(null_stdout_);
    server_.reset();
    fs::remove(record_);
  }

  std::string recorded() {
    std::ifstream in(record_, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  fs::path record_;
  std::unique_ptr<BackgroundProcess> server_;
  std::string port_;
  std::FILE* null_stdout_ = nullptr;
};

TEST_F(RemoteBitbang, StreamIsExactlyWhatThePinSequenceImplies) {
  // The same sequence on the in-memory port gives the pin writes and reads.
  auto memory = std::make_unique<MemoryPort>();
  MemoryPort* pins = memory.get();
  ASSERT_EQ(adapter_open_on(std::move(memory), "lpt1"), 0);
  run_sequence();
  adapter_close();
  const std::string expected = expected_stream(pins->accesses, 0x378) + "Q";

  adapter_reset_for_test();
  ASSERT_EQ(adapter_open(("tcp:127.0.0.1:" + port_).c_str()), 0);
  run_sequence();
  adapter_close();
  // The server records what it read; give it a moment to finish writing.
  for (int i = 0; i < 100 && recorded().size() < expected.size(); ++i) usleep(10000);
  EXPECT_EQ(recorded(), expected);
  EXPECT_NE(expected.find("s0r"), std::string::npos);  // reset asserted, then the clock releases it
}

TEST_F(RemoteBitbang, CapturesTheIdCode) {
  ASSERT_EQ(adapter_open(("tcp:127.0.0.1:" + port_).c_str()), 0);
  scan_ir(TAP_IDCODE);
  std::array<std::uint8_t, 4> capture{};
  scan_dr(capture.data(), nullptr, 32);
  EXPECT_EQ(capture, (std::array<std::uint8_t, 4>{0x0F, 0x0F, 0x0F, 0x3F}));
  adapter_close();
}
