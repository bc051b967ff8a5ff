#ifndef QUILLOX_TESTS_SUPPORT_PROCESS_H
#define QUILLOX_TESTS_SUPPORT_PROCESS_H

// Runs programs the way a user would, for whole-program tests.

#include <string>
#include <vector>

namespace quillox {

struct ProcessResult {
  int exit_status = -1;  // the process's exit status (0-255), or -1 if it did not exit normally
  std::string standard_output;
  std::string standard_error;
};

struct ProcessOptions {
  std::string working_directory;         // empty: the test's own
  std::vector<std::string> environment;  // NAME=value entries added to the test's environment
  std::string standard_input;            // fed to the program, then closed
  int timeout_seconds = 60;              // the program is killed after this
};

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// A program left running in the background (a server), ended when this goes away.
class BackgroundProcess {
 public:
  // Starts the program; its standard output can be read line by line.
  explicit BackgroundProcess(const std::vector<std::string>& argv);
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // Its process id, to send it a signal of the test's choosing (stop() still waits for it).
  int pid() const { return pid_; }
  // Reads one line of its standard output (without the newline); empty on end or time-out.
  std::string read_line(int timeout_seconds = 10);
  // Sends SIGTERM and waits; returns the exit status (-1 if killed by a signal).
  int stop();

 private:
  int pid_ = -1;
  int stdout_fd_ = -1;
  std::string pending_;
};

// The directory of the built programs (where the test binary lives).
std::string build_directory();

// The full path of an executable found along PATH, or empty.
std::string find_on_path(const std::string& program);

}  // namespace quillox

#endif
