// The ppdev backend through a fake of the device calls: what it asks of the
// driver, and that the Wiggler sees the same bytes as with direct port I/O.

#include "port/ppdev_port.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/context.h"
#include "commands/outcome.h"
#include "commands/run_control.h"
#include "session/session.h"
#include "support/fake_arm.h"
#include "support/fake_tap.h"
#include "support/memory_port.h"
#include "support/process.h"

namespace quillox {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Records every call as one line and plays the port: data writes go to the
// pin model, status reads come from it.
class RecordingDevice final : public DeviceCalls {
 public:
  RecordingDevice(std::vector<std::string>& calls, PinModel* model) : calls_(calls), model_(model) {}

  // errno for a failing open or PPCLAIM; 0 lets it succeed.
  int open_error = 0;
  int claim_error = 0;

  int open(const char* path, int flags) override {
    calls_.push_back(std::string("open ") + path + ((flags & O_ACCMODE) == O_RDWR ? " rw" : " ?"));
    if (open_error != 0) {
      errno = open_error;
      return -1;
    }
    return 7;
  }
  int ioctl(int descriptor, unsigned long request, void* argument) override {
    if (descriptor != 7) {
      calls_.push_back("ioctl on a bad descriptor");
      errno = EBADF;
      return -1;
    }
    char text[32];
    const auto byte = static_cast<std::uint8_t*>(argument);
    if (request == PPCLAIM) {
      calls_.push_back("PPCLAIM");
      if (claim_error != 0) {
        errno = claim_error;
        return -1;
      }
    } else if (request == PPRELEASE) {
      calls_.push_back("PPRELEASE");
    } else if (request == PPWDATA) {
      std::snprintf(text, sizeof text, "PPWDATA %02X", *byte);
      calls_.push_back(text);
      if (model_ != nullptr) model_->on_data_write(*byte);
    } else if (request == PPRSTATUS) {
      *byte = model_ != nullptr ? model_->status_byte() : std::uint8_t{0x80};
      std::snprintf(text, sizeof text, "PPRSTATUS %02X", *byte);
      calls_.push_back(text);
    } else {
      calls_.push_back("unexpected ioctl");
    }
    return 0;
  }
  int close(int descriptor) override {
    calls_.push_back(descriptor == 7 ? "close" : "close of a bad descriptor");
    return 0;
  }

 private:
  std::vector<std::string>& calls_;
  PinModel* model_;
};

// A board for HALT: a running core that stops at the watchpoint.
struct PortBoard {
  PortBoard() {
    arm.core[15] = 0x8014;
    arm.core[16] = 0xD3;
  }
  FakeArm arm;
  FakeTap tap{arm};
};

std::vector<std::uint8_t> written_bytes(const std::vector<std::string>& calls) {
  std::vector<std::uint8_t> bytes;
  for (const std::string& call : calls) {
    if (call.rfind("PPWDATA ", 0) == 0)
      bytes.push_back(static_cast<std::uint8_t>(std::stoul(call.substr(8), nullptr, 16)));
  }
  return bytes;
}

std::string read_all(std::FILE* file) {
  std::string text;
  std::rewind(file);
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) text += static_cast<char>(c);
  return text;
}

}  // namespace

TEST(PpdevPort, HaltClaimsThePortWritesTheSameBytesAsDirectIoAndReleasesIt) {
  std::vector<std::string> calls;
  PortBoard over_ppdev;
  {
    Session session{nullptr};
    CommandContext context{session};
    auto device = std::make_unique<RecordingDevice>(calls, &over_ppdev.tap);
    ASSERT_TRUE(session.open_on(make_ppdev_port("/dev/parport0", std::move(device)), "lpt1").is_ok());
    EXPECT_EQ(report(context, cmd_halt(context, {})), 0);
    session.close();
  }
  PortBoard over_direct_io;
  MemoryPort* memory = nullptr;
  {
    Session session{nullptr};
    CommandContext context{session};
    auto port = std::make_unique<MemoryPort>();
    memory = port.get();
    port->model = &over_direct_io.tap;
    ASSERT_TRUE(session.open_on(std::move(port), "lpt1").is_ok());
    EXPECT_EQ(report(context, cmd_halt(context, {})), 0);
    session.close();
    EXPECT_EQ(written_bytes(calls), memory->data_writes());
    EXPECT_EQ(static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                             [](const std::string& c) { return c.rfind("PPRSTATUS", 0) == 0; })),
              memory->status_reads());
  }
  EXPECT_TRUE(over_ppdev.arm.in_debug);
  EXPECT_EQ(over_ppdev.arm.events, over_direct_io.arm.events);

  // The first scans: the port claimed once, the TAP reset, then the first
  // instruction scan (SCAN_N, 0010 shifted from bit 0) without a status read:
  // nobody reads what the instruction register shifts out.
  ASSERT_GT(calls.size(), 30u);
  EXPECT_THAT(std::vector<std::string>(calls.begin(), calls.begin() + 26),
              ElementsAre("open /dev/parport0 rw", "PPCLAIM",                        // the port is ours
                          "PPWDATA 03", "PPWDATA 07", "PPWDATA 03", "PPWDATA 07",    // TMS 1 ...
                          "PPWDATA 03", "PPWDATA 07", "PPWDATA 03", "PPWDATA 07",    //
                          "PPWDATA 03", "PPWDATA 07", "PPWDATA 01", "PPWDATA 05",    // ... then TMS 0: Run-Test/Idle
                          "PPWDATA 03", "PPWDATA 07", "PPWDATA 03", "PPWDATA 07",    // Select-DR, Select-IR
                          "PPWDATA 01", "PPWDATA 05", "PPWDATA 01", "PPWDATA 05",    // Capture-IR, Shift-IR
                          "PPWDATA 01", "PPWDATA 05", "PPWDATA 09", "PPWDATA 0D"));  // bit 0 = 0, bit 1 = 1
  // The close: the reset line released (0x01), the port released, the file closed.
  EXPECT_THAT(std::vector<std::string>(calls.end() - 3, calls.end()), ElementsAre("PPWDATA 01", "PPRELEASE", "close"));
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "PPCLAIM"), 1);
}

TEST(PpdevPort, DeviceFailuresSayWhatToDoAndLeaveNothingOpen) {
  struct Case {
    int open_error;
    int claim_error;
    std::vector<std::string> calls;
    std::string message;
  };
  const std::vector<Case> cases{
      {EACCES,
       0,
       {"open /dev/parport0 rw"},
       "Cannot open /dev/parport0: Permission denied; add yourself to the lp group (sudo usermod -aG lp $USER) "
       "and log in again\n"},
      {ENOENT,
       0,
       {"open /dev/parport0 rw"},
       "Cannot open /dev/parport0: No such file or directory; no such parallel port, or the ppdev driver is not "
       "loaded (sudo modprobe ppdev)\n"},
      {ENXIO,
       0,
       {"open /dev/parport0 rw"},
       "Cannot open /dev/parport0: No such device or address; no such parallel port, or the ppdev driver is not "
       "loaded (sudo modprobe ppdev)\n"},
      {0,
       EBUSY,
       {"open /dev/parport0 rw", "PPCLAIM", "close"},
       "Cannot claim the port /dev/parport0: Device or resource busy\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> calls;
    std::FILE* messages = std::tmpfile();
    {
      Session session{nullptr, messages};
      auto device = std::make_unique<RecordingDevice>(calls, nullptr);
      device->open_error = c.open_error;
      device->claim_error = c.claim_error;
      const Status opened = session.open_on(make_ppdev_port("/dev/parport0", std::move(device)), "/dev/parport0");
      EXPECT_FALSE(opened);
      EXPECT_FALSE(session.cable.attached());
      // The reason is the error's message, shown by whoever asked for the port.
      if (!opened) std::fputs((opened.error().message + "\n").c_str(), messages);
      session.close();
    }
    EXPECT_EQ(calls, c.calls) << c.message;
    EXPECT_EQ(read_all(messages), c.message);
    std::fclose(messages);
  }
}

// The real device calls: a port that does not exist is reported by the
// program with the same advice, and the adapter failure gives status 3.
TEST(PpdevPort, MissingDeviceEndsTheRunWithStatusThree) {
  const std::string device = "/dev/parport9";
  if (std::filesystem::exists(device)) GTEST_SKIP() << device << " exists here";
  const std::filesystem::path directory = std::filesystem::temp_directory_path() / "quillox-ppdev-missing";
  std::filesystem::create_directories(directory);
  ProcessOptions options;
  options.working_directory = directory.string();
  ProcessResult result = run_process({build_directory() + "/quillox", "-a", device, "HALT"}, options);
  EXPECT_EQ(result.exit_status, 3);
  EXPECT_EQ(result.standard_error,
            "Cannot open /dev/parport9: No such file or directory; no such parallel port, or "
            "the ppdev driver is not loaded (sudo modprobe ppdev)\n"
            "Failed to initialize /dev/parport9\n");
  std::filesystem::remove_all(directory);
}

}  // namespace quillox
