#include "base/files.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>

namespace quillox {

namespace fs = std::filesystem;

FilePointer open_unless_directory(const std::string& path, const char* mode) {
  std::error_code error;
  if (fs::is_directory(path, error)) return nullptr;
  return FilePointer(std::fopen(path.c_str(), mode));
}

ReplacingFile::~ReplacingFile() {
  file_.reset();
  if (!temporary_.empty()) {
    std::error_code error;
    fs::remove(temporary_, error);
  }
}

int ReplacingFile::open(const std::string& path) {
  file_.reset();
  path_ = path;
  temporary_.clear();
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (fs::exists(status) && !fs::is_regular_file(status) && !fs::is_directory(status)) {
    file_.reset(std::fopen(path.c_str(), "wb"));
    return file_ ? 0 : -1;
  }
  // A directory of that name would refuse the rename only at the end; say so now.
  if (fs::is_directory(status)) {
    errno = EISDIR;
    return -1;
  }
  // A name in the same folder that nothing else holds, created exclusively: a
  // random part makes it unique, so files left by a run that was killed (which
  // removes nothing) never block the next one, however many there are.
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".part-%08x%08x", static_cast<unsigned>(random()),
                  static_cast<unsigned>(random()));
    std::string candidate = path + suffix;
    errno = 0;
    file_ = create_new_file(candidate);
    if (file_) {
      temporary_ = std::move(candidate);
      return 0;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

int ReplacingFile::commit() {
  if (!file_) return -1;
  const bool written = std::ferror(file_.get()) == 0;
  const bool closed = std::fclose(file_.release()) == 0;
  if (!written || !closed) return -1;  // the destructor removes the temporary file
  if (temporary_.empty()) return 0;
  std::error_code error;
  fs::rename(temporary_, path_, error);
  if (error) return -1;
  temporary_.clear();
  return 0;
}

}  // namespace quillox
