#ifndef QUILLOX_TESTS_SUPPORT_ARM_FIXTURE_H
#define QUILLOX_TESTS_SUPPORT_ARM_FIXTURE_H

// The in-memory port with a FakeArm behind it and the TAP reset; the session
// is new for every test. Port records, trace and events start empty.

#include <cstdio>
#include <string>

#include "arm/registers.h"
#include "output/output.h"
#include "tap/tap.h"
#include "support/fake_arm.h"
#include "support/fake_tap.h"
#include "support/jtag_fixture.h"

namespace quillox {

class ArmFixture : public JtagFixture {
 protected:
  void SetUp() override {
    JtagFixture::SetUp();
    port->model = &tap;
    session.tap.reset();
    arm.clear_events();
    clear_port();
    clear_trace();
  }
  void TearDown() override {
    if (stdout_file_ != nullptr) {
      session.out.set_stdout(nullptr);
      std::fclose(stdout_file_);
    }
    JtagFixture::TearDown();
  }

  // From now on the standard-output channel (trace and shown data) is kept.
  void capture_stdout() {
    stdout_file_ = std::tmpfile();
    session.out.set_stdout(stdout_file_);
  }
  std::string stdout_text() {
    session.out.flush();
    std::string text;
    std::rewind(stdout_file_);
    for (int c = std::fgetc(stdout_file_); c != EOF; c = std::fgetc(stdout_file_)) text += static_cast<char>(c);
    std::fseek(stdout_file_, 0, SEEK_END);
    return text;
  }

  FakeArm arm;
  FakeTap tap{arm};

 private:
  std::FILE* stdout_file_ = nullptr;
};

}  // namespace quillox

#endif
