#ifndef QUILLOX_TESTS_SUPPORT_SIM_SESSION_H
#define QUILLOX_TESTS_SUPPORT_SIM_SESSION_H

// A quillox-sim started for one test, and build/quillox run against it in a
// scratch directory of the test's own, as a user runs it.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/process.h"

namespace quillox {

// Still: the core stands at its resume address between runs (--still). Running:
// it runs what it was started on, as a program on the target (the flash agent) needs.
enum class SimCore { kStill, kRunning };

class SimSession {
 public:
  // Starts quillox-sim with extra options (e.g. "--flash-id", "0x00C22249") and makes a scratch directory.
  explicit SimSession(const std::vector<std::string>& sim_options = {}, SimCore core = SimCore::kStill);
  ~SimSession();
  SimSession(const SimSession&) = delete;
  SimSession& operator=(const SimSession&) = delete;

  bool ready() const { return !adapter_.empty(); }
  const std::string& adapter() const { return adapter_; }
  const std::filesystem::path& directory() const { return directory_; }

  // Runs build/quillox -a <sim> with the words, in the scratch directory.
  ProcessResult quillox(std::vector<std::string> words, ProcessOptions options = {}) const;

  void write_file(const std::string& name, const std::string& bytes) const;
  std::string read_file(const std::string& name) const;

 private:
  std::filesystem::path directory_;
  std::unique_ptr<BackgroundProcess> sim_;
  std::string adapter_;
};

}  // namespace quillox

#endif
