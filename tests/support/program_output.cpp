#include "support/program_output.h"

#include <regex>
#include <sstream>

namespace quillox {

std::map<std::string, std::uint32_t> registers_of(const std::string& standard_output) {
  std::map<std::string, std::uint32_t> registers;
  const std::regex line("^(R[0-9]+|SP|LR|PC|CPSR) 0x([0-9A-F]{8})");
  std::istringstream in(standard_output);
  for (std::string text; std::getline(in, text);) {
    std::smatch match;
    if (std::regex_search(text, match, line))
      registers[match[1]] = static_cast<std::uint32_t>(std::stoul(match[2], nullptr, 16));
  }
  return registers;
}

std::map<std::uint32_t, std::uint32_t> listed_words(const std::string& standard_output) {
  std::map<std::uint32_t, std::uint32_t> words;
  const std::regex line("^0x([0-9A-F]{8}) 0x([0-9A-F]{8})$");
  std::istringstream in(standard_output);
  for (std::string text; std::getline(in, text);) {
    std::smatch match;
    if (std::regex_match(text, match, line))
      words[static_cast<std::uint32_t>(std::stoul(match[1], nullptr, 16))] =
          static_cast<std::uint32_t>(std::stoul(match[2], nullptr, 16));
  }
  return words;
}

}  // namespace quillox
