#ifndef QUILLOX_PROGRAM_OPTIONS_H
#define QUILLOX_PROGRAM_OPTIONS_H

namespace quillox {

// The command-line option scanner. Options come before the command word; the
// scanner never reorders words, so an option-like word after the command word
// belongs to the command.

// Where the scanner stands: the word being scanned (1 = the word after the
// program name), the character within it (1 = the one after '-'), and the
// argument of the option just returned (null for a flag).
struct OptionScanner {
  int index = 1;
  int position = 1;
  const char* argument = nullptr;
};

// Returns the next option letter; '?' for an unknown letter or a missing
// argument (after writing "Illegal option -%c" or "Missing argument with option
// -%c" on the standard error stream); -1 when the options are over ("--" is
// consumed, "-" alone and the first word without '-' are not). A letter followed
// by ':' in `options` takes an argument: the rest of its word, or the next word
// whatever it holds.
int next_option(OptionScanner& scanner, int argc, const char* const* argv, const char* options);

}  // namespace quillox

#endif
