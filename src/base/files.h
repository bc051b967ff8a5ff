#ifndef QUILLOX_BASE_FILES_H
#define QUILLOX_BASE_FILES_H

// C stdio files as owned handles, and output files that appear whole or not at all.

#include <cstdio>
#include <memory>
#include <string>

namespace quillox {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePointer = std::unique_ptr<std::FILE, FileCloser>;

// Opens `path` with the stdio `mode`, except a directory: it exists but holds
// no data, and some systems would open it anyway. Null when refused or failed.
FilePointer open_unless_directory(const std::string& path, const char* mode);

// Creates `path` for binary writing only when no file of that name exists
// (nothing is followed or emptied). Null when it exists or cannot be created.
// One implementation per platform (files-posix.cpp, files-win32.cpp).
FilePointer create_new_file(const std::string& path);

// An output file that takes its name only when it is complete. The bytes go to
// a temporary file in the same folder (so the final rename stays on one file
// system); commit() renames it over the name. Without a commit (a failed
// command, an early return) the temporary file is removed, and an earlier file
// of that name stays exactly as it was.
class ReplacingFile {
 public:
  ReplacingFile() = default;
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // Opens the temporary file for `path`. A `path` that exists but is no plain
  // file (a device such as /dev/null, a pipe) is written directly, since a
  // rename would replace the device itself. 0, or -1 (errno from the failing call).
  int open(const std::string& path);
  std::FILE* get() const { return file_.get(); }
  explicit operator bool() const { return file_ != nullptr; }

  // Closes the file and gives it its name. 0, or -1 when a write, the close or
  // the rename failed; the temporary file is then removed.
  int commit();

 private:
  std::string path_;
  std::string temporary_;  // empty: written directly, or nothing open
  FilePointer file_;
};

}  // namespace quillox

#endif
