#include "base/files.h"

#include <filesystem>
#include <system_error>

FilePointer open_unless_directory(const std::string& path, const char* mode) {
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) return nullptr;
  return FilePointer(std::fopen(path.c_str(), mode));
}
