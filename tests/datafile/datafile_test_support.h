// Helpers for the datafile tests: environment variables restored on scope
// exit, file contents, the committed fixtures (scratch directories and the
// current directory: support/scratch_dir.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace quillox {

namespace qx_test {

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

}  // namespace quillox
