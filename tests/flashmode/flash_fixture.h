#ifndef QUILLOX_TESTS_FLASHMODE_FLASH_FIXTURE_H
#define QUILLOX_TESTS_FLASHMODE_FLASH_FIXTURE_H

// The adapter on the in-memory port with a recording flash chip behind a pin-level
// TAP. The port's own byte recording is off: the chip model sees every byte
// anyway, and the big images would fill memory with it.

#include <string>
#include <vector>

#include "flash_chip_fake.h"
#include "support/fake_tap.h"
#include "support/jtag_fixture.h"
#include "support/scratch_dir.h"

namespace quillox {

class FlashFixture : public JtagFixture {
 protected:
  void SetUp() override;

  // Runs KIVOFLASH with the given words after the command word.
  int kivoflash(std::vector<std::string> words);

  // Chain-13 frames after the flash-mode entry frame and unprotect's 42 frames
  // (where erase, program and read-back start).
  std::vector<ChipFrame> frames_after_unprotect();

  FlashChip chip;
  FakeTap tap{chip};
  int& check_failed = context.check_failed;
};

// A fresh temporary directory as the working directory for the scope, for
// tests that write "bin".
class ScopedWorkDir {
 public:
  std::string path() const { return scratch_.path().string(); }

 private:
  qx_test::ScratchDir scratch_;
  qx_test::CwdGuard cwd_{scratch_.path()};
};

}  // namespace quillox

#endif
