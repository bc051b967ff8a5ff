// File search where the system offers no search-path call: the program's own
// directory first, then the current directory, then the directories of PATH,
// the order the Windows file search uses for these places.
#include "datafile/file_search.h"

#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace quillox {

namespace qx::datafile_detail {

namespace {

std::string current_directory() {
  std::vector<char> buf(PATH_MAX);
  if (getcwd(buf.data(), buf.size()) == nullptr) return {};
  return std::string(buf.data());
}

// The directory holding the running program; empty when it cannot be known.
std::string program_directory() {
  std::vector<char> buf(PATH_MAX);
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return {};
  std::string path(buf.data(), static_cast<std::size_t>(n));
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string join(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

}  // namespace

bool file_exists(const std::string& name) { return access(name.c_str(), F_OK) == 0; }

bool search_file(const std::string& name, std::size_t size, std::string& found) {
  const std::string cwd = current_directory();

  std::vector<std::string> dirs;
  if (std::string dir = program_directory(); !dir.empty()) dirs.push_back(dir);
  if (!cwd.empty()) dirs.push_back(cwd);
  if (const char* path = std::getenv("PATH")) {
    std::string list(path);
    std::size_t start = 0;
    for (;;) {
      std::size_t colon = list.find(':', start);
      std::string dir = list.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
      // An empty entry stands for the current directory, already searched.
      if (!dir.empty()) {
        // The result must be a full path, also for a relative PATH entry.
        if (dir[0] != '/') {
          if (cwd.empty())
            dir.clear();
          else
            dir = join(cwd, dir);
        }
        if (!dir.empty()) dirs.push_back(dir);
      }
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  }

  for (const std::string& dir : dirs) {
    std::string candidate = join(dir, name);
    if (file_exists(candidate)) {
      // Like the Windows search, a path that does not fit is not delivered.
      if (candidate.size() >= size) return false;
      found = std::move(candidate);
      return true;
    }
  }
  return false;
}

}  // namespace qx::datafile_detail

}  // namespace quillox
