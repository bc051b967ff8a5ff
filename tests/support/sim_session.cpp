#include "support/sim_session.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>

namespace quillox {

namespace fs = std::filesystem;

SimSession::SimSession(const std::vector<std::string>& sim_options, SimCore core) {
  static std::atomic<int> sessions{0};
  directory_ = fs::temp_directory_path() /
               ("quillox-sim-session-" + std::to_string(getpid()) + "-" + std::to_string(sessions++));
  fs::create_directories(directory_);
  // A still core stays at its resume address between runs, as most tests expect.
  std::vector<std::string> command{build_directory() + "/quillox-sim", "--port", "0"};
  if (core == SimCore::kStill) command.push_back("--still");
  command.insert(command.end(), sim_options.begin(), sim_options.end());
  sim_ = std::make_unique<BackgroundProcess>(command);
  const std::string port = sim_->read_line();
  if (!port.empty()) adapter_ = "tcp:127.0.0.1:" + port;
}

SimSession::~SimSession() {
  sim_.reset();
  std::error_code ignored;
  fs::remove_all(directory_, ignored);
}

ProcessResult SimSession::quillox(std::vector<std::string> words, ProcessOptions options) const {
  words.insert(words.begin(), {build_directory() + "/quillox", "-a", adapter_});
  options.working_directory = directory_.string();
  return run_process(words, options);
}

void SimSession::write_file(const std::string& name, const std::string& bytes) const {
  std::ofstream(directory_ / name, std::ios::binary) << bytes;
}

std::string SimSession::read_file(const std::string& name) const {
  std::ifstream in(directory_ / name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace quillox
