#include <windows.h>

#include <cstdlib>
#include <random>
#include <system_error>
#include <vector>

#include "support/test_platform.h"

namespace quillox {

namespace test_platform {

std::filesystem::path make_unique_directory(const std::filesystem::path& parent, const std::string& prefix) {
  // No mkdtemp here: try random names until one is new.
  std::mt19937 random(static_cast<unsigned>(GetCurrentProcessId()) ^ static_cast<unsigned>(GetTickCount()));
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix;
    for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
    std::error_code error;
    std::filesystem::path candidate = parent / name;
    if (std::filesystem::create_directory(candidate, error)) return candidate;
    if (error) return {};
  }
  return {};
}

void set_environment(const char* name, const char* value) {
  // The C runtime keeps its own copy, which getenv reads; the system's copy is
  // what SearchPathA reads. Both are set. An empty value removes the name.
  _putenv_s(name, value != nullptr ? value : "");
  SetEnvironmentVariableA(name, value);
}

long process_id() { return static_cast<long>(GetCurrentProcessId()); }

std::filesystem::path program_path() {
  std::vector<char> buffer(MAX_PATH);
  for (;;) {
    DWORD length = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) return std::filesystem::path(std::string(buffer.data(), length));
    buffer.resize(buffer.size() * 2);
  }
}

const char* null_device() { return "NUL"; }

}  // namespace test_platform

}  // namespace quillox
