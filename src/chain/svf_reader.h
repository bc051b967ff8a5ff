#ifndef QUILLOX_CHAIN_SVF_READER_H
#define QUILLOX_CHAIN_SVF_READER_H

// Reads an SVF file one statement at a time from a stream: words, and hex
// values in parentheses of any length, up to the ';' that ends the statement,
// across lines; comments (! or // to the end of the line) dropped. Only the
// statement being read is held, its hex values as bits (half a byte of memory
// per digit), so the size of the file does not matter.

#include <cstddef>
#include <istream>
#include <string>
#include <vector>

namespace quillox {

struct SvfToken {
  bool is_value = false;  // a parenthesised hex value, else a word
  std::string word;       // a word, upper case
  // A value's bits, bit k of the number as bit (k mod 8) of byte (k div 8):
  // the rightmost digit gives bits 0 to 3, the first bits shifted.
  std::vector<std::uint8_t> bits;
  std::size_t digits = 0;
};

struct SvfStatement {
  std::size_t line = 0;  // where its first word is
  std::vector<SvfToken> tokens;
};

class SvfReader {
 public:
  explicit SvfReader(std::istream& in) : in_(in) {}

  // The next statement: 1 when one was read, 0 at the end of the file, -1 on
  // text that is no SVF (error() says what; error_line() where).
  int next(SvfStatement& statement);
  const std::string& error() const { return error_; }
  std::size_t error_line() const { return error_line_; }

 private:
  int fail(std::string message);

  std::istream& in_;
  std::size_t line_ = 1;
  std::string error_;
  std::size_t error_line_ = 0;
};

// A value as `nbits` bits in the layout above: digits beyond the length must
// be 0 (false otherwise), missing ones count as 0.
bool svf_value_bits(const SvfToken& token, std::size_t nbits, std::vector<std::uint8_t>& bits);

}  // namespace quillox

#endif
