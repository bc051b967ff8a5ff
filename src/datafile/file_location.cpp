#include "datafile/file_location.h"

#include <algorithm>
#include <climits>
#include <filesystem>
#include <system_error>
#include <cstdio>
#include <memory>

#include "base/files.h"
#include "datafile/file_search.h"

namespace quillox {

namespace {

constexpr std::size_t kMaxNameLength = 255;

}  // namespace

int locate_file(std::string& name, std::size_t size) {
  using qx::datafile_detail::file_exists;
  using qx::datafile_detail::search_file;

  if (name.empty() || name.size() > kMaxNameLength || name.find('\0') != std::string::npos) {
    return -1;
  }
  if (file_exists(name)) return 0;

  // An absolute name that does not exist is not searched for.
  if (name[0] == '/' || name[0] == '\\' || (name.size() > 1 && name[1] == ':')) {
    return -1;
  }

  std::string relative = name;
  for (char& c : relative) {
    if (c == '\\') c = '/';
  }
  if (relative.starts_with("./")) relative.erase(0, 2);
  if (relative.empty()) return -1;

  std::string found;
  if (!search_file(relative, size, found)) return -1;
  if (found.size() >= size || !file_exists(found)) return -1;
  name = std::move(found);
  return 0;
}

bool names_special_file(const std::string& name) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(name, error);
  return !error && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status) &&
         !std::filesystem::is_directory(status);
}

int load_file(const std::string& name, std::vector<std::uint8_t>& contents, std::size_t limit) {
  if (name.find('\0') != std::string::npos) return -1;
  limit = std::min<std::size_t>(limit, INT_MAX);
  FilePointer file(std::fopen(name.c_str(), "rb"));
  if (!file) return -1;
  // A plain file tells its size: one far too large is refused unread.
  std::error_code error;
  if (std::filesystem::is_regular_file(name, error) && std::filesystem::file_size(name, error) > limit && !error) {
    return LOAD_FILE_TOO_LARGE;
  }

  std::vector<std::uint8_t> bytes;
  std::vector<std::uint8_t> block(4096);
  for (;;) {
    std::size_t got = std::fread(block.data(), 1, block.size(), file.get());
    if (got > 0) {
      // One byte more than the limit is enough to know: /dev/zero never ends.
      if (bytes.size() + got > limit) return LOAD_FILE_TOO_LARGE;
      bytes.insert(bytes.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got));
    }
    if (got < block.size()) break;
  }
  // A read error (a directory opened as a file, say) is a failure, not a short file.
  if (std::ferror(file.get())) return -1;

  contents = std::move(bytes);
  return static_cast<int>(contents.size());
}

}  // namespace quillox
