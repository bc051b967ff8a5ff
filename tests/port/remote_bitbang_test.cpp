#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "output/output.h"
#include "session/session.h"
#include "support/memory_port.h"
#include "tap/tap.h"
#include "support/process.h"

namespace quillox {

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

void run_sequence(Session& session) {
  session.tap.reset();
  session.tap.scan_ir(TAP_IDCODE);
  const std::array<std::uint8_t, 5> frame{0xA5, 0x5A, 0xC3, 0x3C, 0x01};
  std::array<std::uint8_t, 5> capture{};
  EXPECT_TRUE(session.tap.scan_dr(capture.data(), frame.data(), 33).is_ok());
  EXPECT_TRUE(session.tap.scan_dr(nullptr, frame.data(), 33).is_ok());
  session.cable.set_reset(1);
  session.tap.clock(0);
}

}  // namespace

class RemoteBitbang : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }
  void start(const std::vector<std::string>& options) {
    record_ = fs::temp_directory_path() / ("quillox-rbb-" + std::to_string(::getpid()) + ".txt");
    fs::remove(record_);
    std::vector<std::string> command{build_directory() + "/quillox_test_rbb_server", "--record", record_.string()};
    command.insert(command.end(), options.begin(), options.end());
    server_ = std::make_unique<BackgroundProcess>(command);
    port_ = server_->read_line();
    ASSERT_FALSE(port_.empty());
  }
  void TearDown() override {
    server_.reset();
    fs::remove(record_);
  }

  std::string recorded() {
    std::ifstream in(record_, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  void check_stream(bool traced);

  fs::path record_;
  std::unique_ptr<BackgroundProcess> server_;
  std::string port_;
};

// The same sequence on the in-memory port gives the pin writes and reads that
// the server must receive, whether the remote session traces each bit or (as
// while serving GDB) shifts whole scans in one pass.
void RemoteBitbang::check_stream(bool traced) {
  auto memory = std::make_unique<MemoryPort>();
  MemoryPort* pins = memory.get();
  Session in_memory{nullptr};
  ASSERT_TRUE(in_memory.open_on(std::move(memory), "lpt1").is_ok());
  run_sequence(in_memory);
  in_memory.cable.close();
  const std::string expected = expected_stream(pins->accesses, 0x378) + "Q";

  Session remote{nullptr};
  remote.out.set_trace_enabled(traced);
  ASSERT_TRUE(remote.open("tcp:127.0.0.1:" + port_).is_ok());
  run_sequence(remote);
  remote.cable.close();
  // The server records what it read; give it a moment to finish writing.
  for (int i = 0; i < 100 && recorded().size() < expected.size(); ++i) usleep(10000);
  EXPECT_EQ(recorded(), expected);
  EXPECT_NE(expected.find("s0r"), std::string::npos);  // reset asserted, then the clock releases it
  EXPECT_NE(expected.find("R"), std::string::npos);
}

TEST_F(RemoteBitbang, StreamIsExactlyWhatThePinSequenceImplies) { check_stream(true); }
TEST_F(RemoteBitbang, StreamIsTheSameWithoutTheTrace) { check_stream(false); }

TEST_F(RemoteBitbang, CapturesTheIdCode) {
  Session session{nullptr};
  ASSERT_TRUE(session.open("tcp:127.0.0.1:" + port_).is_ok());
  session.tap.scan_ir(TAP_IDCODE);
  std::array<std::uint8_t, 4> capture{};
  EXPECT_TRUE(session.tap.scan_dr(capture.data(), nullptr, 32).is_ok());
  EXPECT_EQ(capture, (std::array<std::uint8_t, 4>{0x0F, 0x0F, 0x0F, 0x3F}));
  session.cable.close();
}

// A server that reads nothing: once the socket buffers are full the client's
// send waits, and the wait ends at the time limit with the link lost, however
// much more there was to send.
TEST_F(RemoteBitbang, ASendTheServerNeverTakesEndsTheLink) {
  server_.reset();
  start({"--fault", "deaf"});
  std::FILE* messages = std::tmpfile();
  ASSERT_NE(messages, nullptr);
  {
    Session session{nullptr, messages};
    ASSERT_TRUE(session.open("tcp:127.0.0.1:" + port_).is_ok());
    const std::vector<std::uint8_t> data(1 << 17, 0x5A);
    const auto start_time = std::chrono::steady_clock::now();
    // Up to 2 Gbit of pins, far more than any socket buffer holds.
    for (int i = 0; i < 2048 && !session.cable.link_lost(); ++i) {
      session.cable.shift(data.data(), static_cast<int>(data.size() * 8), false);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_time).count();
    EXPECT_TRUE(session.cable.link_lost());
    EXPECT_GE(seconds, 4.5);
    EXPECT_LT(seconds, 12.0);
    session.close();
  }
  std::rewind(messages);
  char line[256] = {};
  ASSERT_NE(std::fgets(line, sizeof line, messages), nullptr);
  EXPECT_EQ(std::string(line),
            "The remote_bitbang server tcp:127.0.0.1:" + port_ + " took no requests within 5 seconds\n");
  EXPECT_EQ(std::fgets(line, sizeof line, messages), nullptr);  // said once
  std::fclose(messages);
}

}  // namespace quillox
