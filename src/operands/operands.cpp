#include "operands/operands.h"

#include <cctype>
#include <string>

namespace quillox {

namespace {

int digit_value(char c, int base) {
  int value = -1;
  if (c >= '0' && c <= '9')
    value = c - '0';
  else if (c >= 'a' && c <= 'z')
    value = c - 'a' + 10;
  else if (c >= 'A' && c <= 'Z')
    value = c - 'A' + 10;
  return value < base ? value : -1;
}

// The unsigned conversion of the C library, narrowed to 32 bits: white space,
// an optional sign, an optional 0x in base 16, then digits up to the first
// character that is not one. The value sticks at 0xFFFFFFFF on overflow, and a
// '-' negates it modulo 2^32.
std::uint32_t convert_unsigned(std::string_view text, int base) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (base == 16 && i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
      digit_value(text[i + 2], 16) >= 0) {
    i += 2;
  }
  std::uint64_t value = 0;
  for (; i < text.size(); ++i) {
    int digit = digit_value(text[i], base);
    if (digit < 0) break;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    if (value > 0xFFFFFFFFull) value = 0x100000000ull;  // remember the overflow, keep consuming digits
  }
  std::uint32_t result = value > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(value);
  return negative ? static_cast<std::uint32_t>(0u - result) : result;
}

}  // namespace

std::uint32_t parse_number(std::string_view word) {
  if (word.size() >= 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
    return convert_unsigned(word.substr(2), 16);
  }
  return convert_unsigned(word, 10);
}

int parse_value(std::string_view word, const RegisterCache& registers, std::uint32_t& value) {
  if (!word.empty() && word[0] >= '0' && word[0] <= '9') {
    value = parse_number(word);
    return 0;
  }
  return registers.get(word, value);
}

int convert_operand(Output& out, const RegisterCache& registers, std::string_view word, std::uint32_t& value) {
  if (parse_value(word, registers, value) == 0) return 0;
  out.message("Unknown register %s\n", std::string(word).c_str());
  return -1;
}

bool names_a_file(std::string_view word) { return word.find('/') != std::string_view::npos; }

}  // namespace quillox
