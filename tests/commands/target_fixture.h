#ifndef QUILLOX_TESTS_TARGET_TARGET_FIXTURE_H
#define QUILLOX_TESTS_TARGET_TARGET_FIXTURE_H

// The fake ARM7TDMI halted in debug state, the standard-output channel kept,
// and the test running in a directory of its own (so "./name" files are local).

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "arm/arm_core.h"
#include "support/arm_fixture.h"
#include "support/test_platform.h"

namespace quillox {

class HaltedTarget : public ArmFixture {
 protected:
  void SetUp() override {
    ArmFixture::SetUp();
    directory_ = std::filesystem::temp_directory_path() /
                 ("quillox-target-" + std::to_string(test_platform::process_id()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(directory_);
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(directory_);
    arm.core[15] = 0x8018;
    ASSERT_TRUE(session.core.halt().is_ok());
    capture_stdout();
    arm.clear_events();
    clear_port();
    clear_trace();
  }
  void TearDown() override {
    session.out.set_verbose_level(0);
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(directory_);
    ArmFixture::TearDown();
  }

  // The lines of the standard output that are not scan trace, since the last call.
  std::vector<std::string> shown_lines() {
    std::vector<std::string> lines;
    const std::string text = stdout_text();
    std::istringstream in(text.substr(shown_offset_));
    shown_offset_ = text.size();
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("scan in ")) continue;
      if (line.find_first_not_of("01 ") == std::string::npos) continue;  // the bits of a scan
      lines.push_back(line);
    }
    return lines;
  }

  // The system-speed accesses the core ran, in order: "block", "store", "load",
  // and "run" for each block of a run of words (a load or store multiple that
  // walks R14).
  std::vector<std::string> accesses() const {
    std::vector<std::string> kinds;
    for (const std::string& event : arm.events) {
      if (event == "exec 0xE88E0FFF") kinds.push_back("block");
      if (event == "exec 0xE4801004") kinds.push_back("store");
      if (event == "exec 0xE4901004") kinds.push_back("load");
      if (event.starts_with("exec 0xE8AE") || event.starts_with("exec 0xE8BE")) kinds.push_back("run");
    }
    return kinds;
  }

  static void write_file(const std::string& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
  }
  static std::string read_file(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  std::filesystem::path directory_;

 private:
  std::filesystem::path previous_;
  std::size_t shown_offset_ = 0;
};

}  // namespace quillox

#endif
