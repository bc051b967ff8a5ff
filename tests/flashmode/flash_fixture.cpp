#include "flash_fixture.h"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "commands/kivoflash.h"
#include "commands/outcome.h"
#include "tap/tap.h"
#include "support/test_platform.h"

namespace quillox {

void FlashFixture::SetUp() {
  JtagFixture::SetUp();
  port->recording = false;
  port->model = &tap;
  session.tap.reset();
  chip.frames.clear();
  chip.idle_since_update = 0;
  tap.instructions_loaded.clear();
  clear_trace();
}

int FlashFixture::kivoflash(std::vector<std::string> words) {
  return report(context, cmd_kivoflash(context, CommandArgs(words)));
}

std::vector<ChipFrame> FlashFixture::frames_after_unprotect() {
  std::vector<ChipFrame> frames = frames_on_chain(chip.frames, 13);
  const std::size_t skip = 1 + 42;
  if (frames.size() < skip) return {};
  return std::vector<ChipFrame>(frames.begin() + skip, frames.end());
}

}  // namespace quillox
