#include "program/options.h"

#include <cstdio>
#include <cstring>

namespace quillox {

namespace {

void advance_character(OptionScanner& scanner, const char* word) {
  ++scanner.position;
  if (word[scanner.position] == '\0') {
    ++scanner.index;
    scanner.position = 1;
  }
}

}  // namespace

int next_option(OptionScanner& scanner, int argc, const char* const* argv, const char* options) {
  if (scanner.position == 1) {
    if (scanner.index >= argc) return -1;
    const char* word = argv[scanner.index];
    if (word[0] != '-' || word[1] == '\0') return -1;
    if (std::strcmp(word, "--") == 0) {
      ++scanner.index;
      return -1;
    }
  }
  const char* word = argv[scanner.index];
  const char letter = word[scanner.position];
  const char* entry = letter == ':' ? nullptr : std::strchr(options, letter);
  if (entry == nullptr) {
    std::fprintf(stderr, "%s%c\n", "Illegal option -", letter);
    advance_character(scanner, word);
    return '?';
  }
  if (entry[1] == ':') {
    if (word[scanner.position + 1] != '\0') {
      scanner.argument = word + scanner.position + 1;
      ++scanner.index;
    } else if (scanner.index + 1 < argc) {
      scanner.argument = argv[scanner.index + 1];
      scanner.index += 2;
    } else {
      std::fprintf(stderr, "%s%c\n", "Missing argument with option -", letter);
      ++scanner.index;
      scanner.position = 1;
      scanner.argument = nullptr;
      return '?';
    }
    scanner.position = 1;
    return letter;
  }
  advance_character(scanner, word);
  scanner.argument = nullptr;
  return letter;
}

}  // namespace quillox
