#ifndef QUILLOX_TESTS_SUPPORT_SCRATCH_DIR_H
#define QUILLOX_TESTS_SUPPORT_SCRATCH_DIR_H

// Scratch directories for tests that touch files, and the current directory
// restored on scope exit.

#include <filesystem>
#include <string>

namespace quillox {

namespace qx_test {

// A fresh directory under the system temp dir, removed with its contents.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Writes `bytes` to path()/relative (parent folders made) and returns the full path.
  std::string write(const std::string& relative, const std::string& bytes) const;

 private:
  std::filesystem::path path_;
};

// Changes the current directory for the scope.
class CwdGuard {
 public:
  explicit CwdGuard(const std::filesystem::path& dir);
  ~CwdGuard();
  CwdGuard(const CwdGuard&) = delete;
  CwdGuard& operator=(const CwdGuard&) = delete;

 private:
  std::filesystem::path saved_;
};

}  // namespace qx_test

}  // namespace quillox

#endif
