// Helpers for the datafile tests: a scratch directory, files in it, the
// current directory and environment variables restored on scope exit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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

// Sets (or unsets, with nullopt) an environment variable for the scope.
class EnvGuard {
 public:
  EnvGuard(const char* name, const std::optional<std::string>& value);
  ~EnvGuard();
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& file);
std::string data_dir();  // the committed fixtures

}  // namespace qx_test
