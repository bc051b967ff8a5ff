// Batch files with labels, JUMP, ONERR, QUIT and nested BATCH, run on a
// session with no board behind it. The input is read as a program: each pair
// of bytes makes one line. Labels are defined once each and jumped to only
// forward (or not at all, misspelt), and a file runs itself at most once per
// level, so every run ends; a run that never ends is a fault of the
// interpreter. Each run must end with a result of 0 or -1, its nesting undone
// and every file it opened closed.

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "commands/context.h"
#include "interpreter/dispatcher.h"
#include "operands/tokens.h"
#include "session/session.h"

using namespace quillox;

namespace {

constexpr std::size_t kMaxLines = 64;

// A directory of this process's own for the batch file, removed at exit.
struct ScratchDirectory {
  std::string directory;
  std::string file;
  ScratchDirectory() {
    char name[] = "/tmp/quillox-batch-fuzz-XXXXXX";
    if (mkdtemp(name) == nullptr) std::abort();
    directory = name;
    file = directory + "/f.qlx";
  }
  ~ScratchDirectory() {
    unlink(file.c_str());
    rmdir(directory.c_str());
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
};

const std::string& scratch_file() {
  static const ScratchDirectory scratch;
  return scratch.file;
}

std::string label_name(unsigned index) { return "L" + std::to_string(index); }

// The batch file the bytes describe, and the start label of the first run.
struct Program {
  std::string text;
  std::string start_label;
};

Program make_program(const std::uint8_t* data, std::size_t size, const std::string& self) {
  Program program;
  unsigned next_label = 0;
  bool batch_written = false;
  if (size > 0 && data[0] % 4 == 0) program.start_label = label_name(data[0] / 4 % 4);
  for (std::size_t at = 1; at + 1 < size && at / 2 < kMaxLines; at += 2) {
    const unsigned op = data[at] % 12;
    const unsigned arg = data[at + 1];
    // A label still to come (so the jump goes forward), or one never defined.
    const std::string ahead =
        (arg & 0x80) != 0 ? label_name(next_label + arg % 3) + "x" : label_name(next_label + arg % 3);
    std::string line;
    switch (op) {
      case 0: line = "NOTE n" + std::to_string(arg); break;
      case 1: line = label_name(next_label++) + ":"; break;
      case 2: line = label_name(next_label++) + ": NOTE at label"; break;
      case 3: line = "JUMP " + ahead; break;
      case 4: line = "ONERR " + ahead; break;
      case 5: line = "ONERR"; break;
      case 6: line = "JUMP"; break;
      case 7: line = (arg & 1) != 0 ? "QUIT" : "QUIT " + std::to_string(arg % 5); break;
      case 8: line = "NOSUCHCOMMAND"; break;  // fails: the file stops, the flag is set
      case 9:
        if (!batch_written) {
          batch_written = true;
          line = "BATCH " + self + ((arg & 1) != 0 ? " " + label_name(arg % 4) : "");
        } else {
          line = "NOTE once";
        }
        break;
      case 10: line = "NOTE $m"; break;
      default: line = "  ; a comment only"; break;
    }
    if ((arg & 0x40) != 0) line += " ; note";
    program.text += line + ((arg & 0x20) != 0 ? "\r\n" : "\n");
  }
  return program;
}

// The lowest free file descriptor: the same before and after a run that
// closed what it opened.
int lowest_free_descriptor() {
  const int descriptor = open("/dev/null", O_RDONLY);
  if (descriptor < 0) std::abort();
  close(descriptor);
  return descriptor;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = scratch_file();
  const Program program = make_program(data, size, path);
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << program.text;
    if (!file) std::abort();
  }

  std::FILE* messages = std::tmpfile();
  if (messages == nullptr) return 0;
  const int free_before = lowest_free_descriptor();
  {
    Session session(nullptr, messages);
    CommandContext command{session};
    InterpreterContext interpreter{command, {"m=macro"}};
    TokenList words{"BATCH", path};
    if (!program.start_label.empty()) words.push_back(program.start_label);
    const int result = run_command(interpreter, words, nullptr);
    if (result != 0 && result != -1) __builtin_trap();
    if (interpreter.batch_depth != 0) __builtin_trap();
    if (command.check_failed != 0 && command.check_failed != 1) __builtin_trap();
  }
  if (lowest_free_descriptor() != free_before) __builtin_trap();
  std::fclose(messages);
  return 0;
}
