#include "interpreter/batch.h"

#include <cassert>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/files.h"
#include "datafile/file_location.h"

namespace quillox {

namespace {

// A line holds at most 4094 characters before its newline; one read takes at
// most 4095 characters, so a longer line arrives without its newline.
constexpr std::size_t kLineBuffer = 4096;
constexpr std::size_t kMaxPathLength = 255;

// The line without its line end (LF or CR LF) and without the comment that
// starts at its last ';'.
std::string_view command_text(std::string_view line) {
  line = line.substr(0, line.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::size_t comment = line.rfind(';');
  if (comment != std::string_view::npos) line = line.substr(0, comment);
  return line;
}

}  // namespace

Status run_batch(InterpreterContext& context, CommandArgs args) {
  Output& out = context.command.out();
  assert(!args.empty() && args.size() <= 2);  // the dispatcher's table holds BATCH to 1 or 2 words
  const std::string& written_name = args[0];
  // A file that runs itself, directly or through others, stops here instead of
  // at the open-file limit or the end of the stack.
  if (context.batch_depth >= MAX_BATCH_DEPTH) {
    return command_error("Batch file " + written_name + " not run: batch files nested more than " +
                         std::to_string(MAX_BATCH_DEPTH) + " deep");
  }
  PendingLabel pending_label;
  if (args.size() == 2) pending_label = args[1];

  // Names are never cut: a name longer than a path may be is not found.
  std::string path = written_name;
  if (path.size() > kMaxPathLength || locate_file(path, kMaxPathLength) != 0) {
    return command_error("Can't find " + written_name);
  }
  // A directory exists but holds no lines.
  FilePointer file = open_unless_directory(path, "r");
  if (file == nullptr) return command_error("Failed to open " + path);

  struct DepthScope {
    int& depth;
    explicit DepthScope(int& d) : depth(++d) {}
    ~DepthScope() { --depth; }
    DepthScope(const DepthScope&) = delete;
    DepthScope& operator=(const DepthScope&) = delete;
  } depth_scope(context.batch_depth);

  std::vector<char> line_buffer(kLineBuffer);
  TokenList words;
  bool line_error = false;
  int line_number = 0;
  bool started = args.size() == 1;  // false until the start label is found
  while (std::fgets(line_buffer.data(), static_cast<int>(line_buffer.size()), file.get()) != nullptr) {
    const std::string_view line(line_buffer.data(), std::strlen(line_buffer.data()));
    ++line_number;
    if (out.verbose() && !pending_label.has_value()) {
      out.message("%s(%d): %s", written_name.c_str(), line_number, line_buffer.data());
    }
    if (line.find('\n') == std::string_view::npos) {
      // Said here, before a label search that this ends is reported.
      out.message("\nLine too long or EOL missing\n");
      line_error = true;
      break;
    }
    if (tokenize_line(command_text(line), words) == 0) continue;

    if (pending_label.has_value() && pending_label->empty()) {
      pending_label.reset();  // this line is the one skipped
      continue;
    }
    if (words[0].ends_with(':')) {
      words[0].pop_back();
      if (pending_label.has_value()) {
        if (*pending_label != words[0]) continue;
        pending_label.reset();
        started = true;
      }
      words.erase(words.begin());
    }
    if (words.empty() || pending_label.has_value()) continue;

    if (run_command(context, words, &pending_label) != 0) {
      context.command.check_failed = 1;
      // Where it stopped, also without -v (the command has said why).
      if (pending_label != QUIT_LABEL) {
        out.message("%s(%d): %s failed; the rest of the batch file was not run\n", written_name.c_str(), line_number,
                    words[0].c_str());
      }
      break;
    }
    if (pending_label == QUIT_LABEL) break;
    if (pending_label.has_value() && !pending_label->empty()) {
      std::rewind(file.get());
      line_number = 0;
    }
  }

  // A label that is not there is a failure, never a quiet end: a misspelt
  // ONERR label must not turn a failed check into success. The start label is
  // the BATCH command's own word, so BATCH itself fails; a jump's label is a
  // failed command inside the file.
  if (pending_label.has_value() && !pending_label->empty() && *pending_label != QUIT_LABEL) {
    out.message("Label %s not found\n", pending_label->c_str());
    context.command.check_failed = 1;
    if (!started) return command_error("");  // said just above
  }
  return line_error ? command_error("") : Status::ok();
}

}  // namespace quillox
