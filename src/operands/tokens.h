#ifndef QUILLOX_OPERANDS_TOKENS_H
#define QUILLOX_OPERANDS_TOKENS_H

// Word lists: a command line split at blanks and tabs, with no quoting and no
// escapes. Each word is its own string, so a macro can replace one word alone.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillox {

using TokenList = std::vector<std::string>;

// The words after the command word, as command handlers receive them.
using CommandArgs = std::span<const std::string>;

// Splits a line into words (maximal runs of characters other than blank and
// tab), replacing what the list held. Returns the number of words.
int tokenize_line(std::string_view line, TokenList& words);

}  // namespace quillox

#endif
