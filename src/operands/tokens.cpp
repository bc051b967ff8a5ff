#include "operands/tokens.h"

namespace quillox {

namespace {

bool is_separator(char c) { return c == ' ' || c == '\t'; }

}  // namespace

int tokenize_line(std::string_view line, TokenList& words) {
  words.clear();
  std::size_t position = 0;
  while (position < line.size()) {
    while (position < line.size() && is_separator(line[position])) ++position;
    const std::size_t start = position;
    while (position < line.size() && !is_separator(line[position])) ++position;
    if (position > start) words.emplace_back(line.substr(start, position - start));
  }
  return static_cast<int>(words.size());
}

}  // namespace quillox
