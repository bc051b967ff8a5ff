#include "semihosting/host_directory.h"

namespace quillox {

bool split_confined_path(std::string_view path, bool backslash_separates, std::vector<std::string>& parts) {
  parts.clear();
  const auto separator = [backslash_separates](char c) { return c == '/' || (backslash_separates && c == '\\'); };
  if (path.empty() || separator(path.front())) return false;
  // A drive ("C:") names a place of its own on Windows; a colon is refused
  // everywhere, so a path means the same on every host.
  if (path.find(':') != std::string_view::npos) return false;
  if (path.find('\0') != std::string_view::npos) return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !separator(path[end])) ++end;
    const std::string_view part = path.substr(start, end - start);
    if (part == "..") return false;
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = end + 1;
  }
  return !parts.empty();
}

}  // namespace quillox
