#include "support/test_platform.h"

#include <stdlib.h>
#include <unistd.h>

namespace quillox {

namespace test_platform {

std::filesystem::path make_unique_directory(const std::filesystem::path& parent, const std::string& prefix) {
  std::string pattern = (parent / (prefix + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

void set_environment(const char* name, const char* value) {
  if (value != nullptr) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

long process_id() { return static_cast<long>(::getpid()); }

std::filesystem::path program_path() { return std::filesystem::read_symlink("/proc/self/exe"); }

const char* null_device() { return "/dev/null"; }

}  // namespace test_platform

}  // namespace quillox
