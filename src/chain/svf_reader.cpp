/*
 * Turns the characters of an SVF stream into statements, one for each call of next(), which fills
 * the caller's statement with words and hex values until a ';' ends it. Characters are taken
 * straight from the stream buffer, so the end of the file shows up as a returned eof value, not as
 * a stream flag. The line counter runs on from call to call and feeds both the statement's line
 * and the error line. A value is stored without a length, and svf_value_bits later fits it to the
 * number of bits the caller wants.
 */
#include "chain/svf_reader.h"

#include "base/format.h"

namespace quillox {

namespace {

// Longer words are not SVF (numbers and keywords are short); refusing them
// keeps a file without separators from filling memory.
constexpr std::size_t kMaxWord = 64;

// Takes either letter case; -1 means no hex digit, which next() reports as an error.
int hex_digit(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_word_char(int c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '+' ||
         c == '-' || c == '_';
}

// Even positions are the low half of a byte and odd ones the high half: nibble 3 is the upper half
// of byte 1.
int nibble(const std::vector<std::uint8_t>& bytes, std::size_t i) {
  return (i % 2 == 0 ? bytes[i / 2] : bytes[i / 2] >> 4) & 0xF;
}

void set_nibble(std::vector<std::uint8_t>& bytes, std::size_t i, int value) {
  std::uint8_t& byte = bytes[i / 2];
  byte = static_cast<std::uint8_t>(i % 2 == 0 ? (byte & 0xF0) | value : (byte & 0x0F) | (value << 4));
}

}  // namespace

// Returns -1 so that next() can hand it on directly. The line noted is the one reached so far,
// which may lie below the statement's first line.
int SvfReader::fail(std::string message) {
  error_ = std::move(message);
  error_line_ = line_;
  return -1;
}

int SvfReader::next(SvfStatement& statement) {
  statement.tokens.clear();
  statement.line = 0;
  std::streambuf& source = *in_.rdbuf();
  const auto start_token = [&]() -> SvfToken& {
    // Taken when the first token starts, so blank lines and comments ahead of the statement do not
    // count.
    if (statement.tokens.empty()) statement.line = line_;
    statement.tokens.emplace_back();
    return statement.tokens.back();
  };
  for (;;) {
    int c = source.sbumpc();
    if (c == std::char_traits<char>::eof()) {
      // The end of the file is a normal end only between statements. Otherwise the error names the
      // line where the open statement began, not the last line.
      if (statement.tokens.empty()) return 0;
      error_line_ = statement.line;
      error_ = "the statement is not ended with ';' before the end of the file";
      return -1;
    }
    if (c == '\n') {
      ++line_;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') continue;
    if (c == ';') {
      if (statement.tokens.empty()) continue;  // an empty statement
      return 1;
    }
    // The second '/' is only peeked at, so a lone '/' is not swallowed here and ends as an
    // unexpected character.
    if (c == '!' || (c == '/' && source.sgetc() == '/')) {
      while (c != std::char_traits<char>::eof() && c != '\n') c = source.sbumpc();
      if (c == '\n') ++line_;
      continue;
    }
    if (c == '(') {
      // PIO and PIOMAP hold pin names and levels, not hex: kept out of the
      // way so that the player can say it does not play them.
      const bool pins = !statement.tokens.empty() && !statement.tokens[0].is_value &&
                        (statement.tokens[0].word == "PIO" || statement.tokens[0].word == "PIOMAP");
      SvfToken& token = start_token();
      token.is_value = true;
      for (;;) {
        c = source.sbumpc();
        if (c == ')') break;
        if (c == std::char_traits<char>::eof()) return fail("a '(' is not closed with ')' before the end of the file");
        if (c == '\n') ++line_;
        // Line breaks are counted before they are skipped, so line numbers stay right after a
        // value spread over several lines.
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || pins) continue;
        const int digit = hex_digit(c);
        if (digit < 0) return fail(format_text("'%c' in a hex value", static_cast<char>(c)));
        // Two digits share a byte, so a new one is added at each even count.
        if (token.digits % 2 == 0) token.bits.push_back(0);
        set_nibble(token.bits, token.digits, digit);
        ++token.digits;
      }
      // The digits came most significant first: turn them round, so that the
      // rightmost one holds bits 0 to 3.
      for (std::size_t i = 0, j = token.digits; i + 1 < j; ++i, --j) {
        // For (1A3) the nibbles are read as 1, A, 3 and become 3, A, 1, giving the bytes A3 01.
        const int low = nibble(token.bits, i);
        set_nibble(token.bits, i, nibble(token.bits, j - 1));
        set_nibble(token.bits, j - 1, low);
      }
      continue;
    }
    if (is_word_char(c)) {
      SvfToken& token = start_token();
      for (;;) {
        token.word.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
        if (token.word.size() > kMaxWord) return fail("a word of more than 64 characters");
        // Peeks before taking, so that a '(' or ';' directly after the word is left for the outer
        // loop.
        if (!is_word_char(source.sgetc())) break;
        c = source.sbumpc();
      }
      continue;
    }
    if (c >= 0x20 && c < 0x7F) return fail(format_text("unexpected character '%c'", static_cast<char>(c)));
    return fail(format_text("unexpected byte 0x%02X", static_cast<unsigned>(c)));
  }
}

// With nbits 6, (3F) fits, while (7F) has bit 6 set and is refused. On false, bits holds only the
// part copied so far.
bool svf_value_bits(const SvfToken& token, std::size_t nbits, std::vector<std::uint8_t>& bits) {
  bits.assign((nbits + 7) / 8, 0);
  const std::size_t have = token.digits * 4;
  for (std::size_t k = 0; k < have; ++k) {
    const bool one = ((token.bits[k / 8] >> (k % 8)) & 1) != 0;
    if (!one) continue;
    if (k >= nbits) return false;
    bits[k / 8] |= static_cast<std::uint8_t>(1u << (k % 8));
  }
  return true;
}

}  // namespace quillox
