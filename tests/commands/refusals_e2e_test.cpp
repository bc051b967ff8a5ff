// Commands refused as a user meets them, against quillox-sim: what needs a
// halted core, on a running one, and KIVOFLASH without a form it knows. Each
// says why in one line, ends with its status, and writes nothing to the target
// or to disk.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/sim_session.h"

namespace quillox {

namespace {

ProcessOptions bounded() {
  ProcessOptions options;
  options.timeout_seconds = 30;
  return options;
}

struct Refusal {
  std::vector<std::string> words;
  int exit_status;
  std::string message;
};

}  // namespace

TEST(RefusedOnSimulator, RunningCoreAndBadKivoflashFormsWriteNothing) {
  // The core runs the zeros in its memory (ANDEQ R0, R0, R0).
  SimSession sim({}, SimCore::kRunning);
  ASSERT_TRUE(sim.ready());
  sim.write_file("data.bin", std::string("\x11\x22\x33\x44", 4));
  const std::string running = " needs a halted core, and the core is running: HALT first\n";
  const std::string usage = ". Usage: KIVOFLASH -t | -r | -e | -w file\n";
  const std::vector<Refusal> refusals = {
      {{"LOAD", "0x40000000", "8", "./dump.bin"}, 255, "ERROR: LOAD" + running},
      {{"LOAD", "R4", "4", "STDOUT"}, 255, "ERROR: LOAD" + running},
      {{"SAVE", "0x40000000", "0x11"}, 255, "ERROR: SAVE" + running},
      {{"SAVE", "0x40000000", "./data.bin"}, 255, "ERROR: SAVE" + running},
      {{"SAVE", "R5", "0x5555"}, 255, "ERROR: SAVE" + running},
      {{"CONTINUE"}, 255, "ERROR: CONTINUE" + running},
      {{"CONTINUE", "0x40000000"}, 255, "ERROR: CONTINUE" + running},
      {{"KIVOFLASH"}, 1, "KIVOFLASH needs an option" + usage},
      {{"KIVOFLASH", "-w"}, 1, "KIVOFLASH -w needs a file" + usage},
      {{"KIVOFLASH", "-x"}, 1, "KIVOFLASH: unknown option \"-x\"" + usage},
      {{"KIVOFLASH", "-R"}, 1, "KIVOFLASH: unknown option \"-R\"" + usage},
      {{"KIVOFLASH", "-t", "x"}, 1, "KIVOFLASH -t: extra argument \"x\"" + usage},
      {{"KIVOFLASH", "-e", "now"}, 1, "KIVOFLASH -e: extra argument \"now\"" + usage},
      {{"KIVOFLASH", "-w", "./data.bin", "b"}, 1, "KIVOFLASH -w: extra argument \"b\"" + usage},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.words[0] + " " + (refusal.words.size() > 1 ? refusal.words[1] : ""));
    const ProcessResult result = sim.quillox(refusal.words, bounded());
    EXPECT_EQ(result.exit_status, refusal.exit_status);
    EXPECT_EQ(result.standard_error, refusal.message);
    // Nothing listed, no flash-mode frames sent.
    EXPECT_EQ(result.standard_output.find("0x40000000 0x"), std::string::npos);
    EXPECT_EQ(result.standard_output.find("R4 0x"), std::string::npos);
    EXPECT_EQ(result.standard_output.find("flash mode"), std::string::npos);
  }
  EXPECT_FALSE(std::filesystem::exists(sim.directory() / "dump.bin"));
  EXPECT_FALSE(std::filesystem::exists(sim.directory() / "bin"));

  // In a batch file the failure names the file and line, without -v.
  sim.write_file("run.qlx", "; refused\nLOAD 0x40000000 4 STDOUT\nNOTE not reached\n");
  const ProcessResult batch = sim.quillox({"BATCH", "run.qlx"}, bounded());
  EXPECT_EQ(batch.exit_status, 2);
  EXPECT_EQ(batch.standard_error,
            "ERROR: LOAD" + running + "run.qlx(2): LOAD failed; the rest of the batch file was not run\n");

  // Memory and registers are as they were: nothing was written while the core ran.
  ASSERT_EQ(sim.quillox({"HALT"}, bounded()).exit_status, 0);
  const ProcessResult memory = sim.quillox({"LOAD", "0x40000000", "4", "STDOUT"}, bounded());
  EXPECT_EQ(memory.exit_status, 0) << memory.standard_error;
  EXPECT_NE(memory.standard_output.find("0x40000000 0x00000000\n"), std::string::npos);
  const ProcessResult r5 = sim.quillox({"LOAD", "R5", "4", "STDOUT"}, bounded());
  EXPECT_EQ(r5.standard_output.find("R5 0x00005555"), std::string::npos);
}

}  // namespace quillox
