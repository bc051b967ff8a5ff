// The tokenizer and macro expansion: the first lines of the input are -D
// values, the last line is a batch-file command. An expansion that succeeds
// leaves no macro word; one that fails says why.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "interpreter/dispatcher.h"
#include "operands/tokens.h"
#include "output/output.h"

using namespace quillox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  DefineList defines;
  std::size_t newline = 0;
  while ((newline = text.find('\n')) != std::string_view::npos && defines.size() < 32) {
    defines.emplace_back(text.substr(0, newline));
    text.remove_prefix(newline + 1);
  }

  TokenList words;
  const int count = tokenize_line(text, words);
  if (count != static_cast<int>(words.size())) __builtin_trap();
  for (const std::string& word : words) {
    if (word.empty() || word.find_first_of(" \t") != std::string::npos) __builtin_trap();
  }

  const Status result = expand_macros(words, defines);
  for (const std::string& word : words) {
    if (result && !word.empty() && word[0] == '$') __builtin_trap();
  }
  // A failure always names its macro.
  if (!result && result.error().message.empty()) __builtin_trap();
  return 0;
}
