// The option scanner on any command line (words separated by NUL bytes): it
// ends, never reads past the words, and hands every argument option its word.
// Its messages go to the standard error stream: run with -close_fd_mask=2.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "program/options.h"

using namespace quillox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> words{"quillox"};
  std::string word;
  for (std::size_t i = 0; i < size && words.size() < 64; ++i) {
    if (data[i] == 0) {
      words.push_back(word);
      word.clear();
    } else {
      word += static_cast<char>(data[i]);
    }
  }
  words.push_back(word);
  std::vector<const char*> argv;
  for (const std::string& w : words) argv.push_back(w.c_str());
  const int argc = static_cast<int>(argv.size());

  OptionScanner scanner;
  std::size_t characters = 0;
  for (const std::string& w : words) characters += w.size() + 1;
  for (std::size_t calls = 0;; ++calls) {
    if (calls > characters + 2) __builtin_trap();  // one letter or one word per call at least
    const int option = next_option(scanner, argc, argv.data(), "a:D:v?");
    if (scanner.index > argc) __builtin_trap();
    if (option == -1) break;
    if ((option == 'a' || option == 'D') && scanner.argument == nullptr) __builtin_trap();
    if (option != 'a' && option != 'D' && option != 'v' && option != '?') __builtin_trap();
  }
  return 0;
}
