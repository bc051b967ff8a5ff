#include "program/board_choice.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>
#include <vector>

#include "board/board_file.h"
#include "datafile/file_location.h"

namespace quillox {

namespace {

constexpr std::size_t kPathMax = 4096;
constexpr const char* kExtension = ".toml";

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The board folders that exist, in the order they are searched: installed
// beside the program (bin/../share/quillox/boards), then the source tree's
// (build/../boards, or boards/ in the current directory).
std::vector<std::string> board_folders() {
  std::vector<std::string> folders;
  for (const char* name : {"../share/quillox/boards", "../boards", "boards"}) {
    std::string path = name;
    if (locate_file(path, kPathMax) != 0) continue;
    std::error_code error;
    if (!std::filesystem::is_directory(path, error)) continue;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
    const std::string key = error ? path : canonical.string();
    bool seen = false;
    for (const std::string& folder : folders) seen = seen || folder == key;
    if (!seen) folders.push_back(key);
  }
  return folders;
}

bool is_board_name(const std::string& value) {
  if (value.empty()) return false;
  for (char c : value) {
    const bool allowed =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    if (!allowed) return false;
  }
  return value.front() != '.';
}

}  // namespace

Expected<Board> choose_board(const std::string& value) {
  if (value.find_first_of("/\\") != std::string::npos || ends_with(value, kExtension)) return read_board_file(value);
  if (!is_board_name(value)) {
    return usage_error("Board name " + value +
                       " is not a name (letters, digits, '-', '_', '.'); a file needs a / or .toml");
  }
  for (const std::string& folder : board_folders()) {
    const std::string path = folder + "/" + value + kExtension;
    std::error_code error;
    if (std::filesystem::is_regular_file(path, error)) return read_board_file(path);
  }
  return usage_error("Unknown board " + value + " (quillox -b list shows the known boards)");
}

std::string list_boards() {
  std::map<std::string, std::string> boards;  // name -> its line's rest; the first folder wins
  for (const std::string& folder : board_folders()) {
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
      const std::filesystem::directory_entry& entry = *entries;
      const std::string file = entry.path().filename().string();
      std::error_code kind_error;
      if (!ends_with(file, kExtension) || !entry.is_regular_file(kind_error)) continue;
      const std::string name = file.substr(0, file.size() - std::string(kExtension).size());
      if (boards.count(name) != 0) continue;
      Expected<Board> board = read_board_file(entry.path().string());
      boards[name] = board ? board->description : "(not usable: " + board.error().message + ")";
    }
  }
  std::size_t width = 0;
  for (const auto& [name, description] : boards) width = std::max(width, name.size());
  std::string text;
  for (const auto& [name, description] : boards) {
    text += name + std::string(width - name.size() + 2, ' ') + description + "\n";
  }
  return text;
}

}  // namespace quillox
