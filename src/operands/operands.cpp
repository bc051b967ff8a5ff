#include "operands/operands.h"

#include <cctype>
#include <cstdio>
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

Expected<std::uint32_t> parse_whole_number(std::string_view word) {
  int base = 10;
  std::string_view digits = word;
  if (word.size() >= 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
    base = 16;
    digits = word.substr(2);
  }
  if (digits.empty()) return command_error("Bad number " + std::string(word) + ": no digits");
  std::uint64_t value = 0;
  for (const char c : digits) {
    const int digit = digit_value(c, base);
    if (digit < 0) {
      return command_error("Bad number " + std::string(word) + ": '" + std::string(1, c) + "' is not a " +
                           (base == 16 ? "hexadecimal" : "decimal") + " digit");
    }
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    if (value > 0xFFFFFFFFull) return command_error("Number " + std::string(word) + " does not fit in 32 bits");
  }
  return static_cast<std::uint32_t>(value);
}

Expected<std::uint32_t> read_operand(std::string_view word, const RegisterCache& registers) {
  if (!word.empty() && word[0] >= '0' && word[0] <= '9') return parse_whole_number(word);
  Expected<std::uint32_t> value = registers.get(word);
  if (!value) {
    // No register name holds a dot: a word like mem.bin was meant as a file,
    // which takes a slash to be one.
    if (word.find('.') != std::string_view::npos) {
      return command_error("Unknown register " + std::string(word) + " (a file in the current directory is written ./" +
                           std::string(word) + ")");
    }
    return command_error("Unknown register " + std::string(word));
  }
  return *value;
}

int parse_value(std::string_view word, const RegisterCache& registers, std::uint32_t& value) {
  Expected<std::uint32_t> operand = read_operand(word, registers);
  if (!operand) return -1;
  value = *operand;
  return 0;
}

int convert_operand(Output& out, const RegisterCache& registers, std::string_view word, std::uint32_t& value) {
  Expected<std::uint32_t> operand = read_operand(word, registers);
  if (!operand) {
    out.message("%s\n", operand.error().message.c_str());
    return -1;
  }
  value = *operand;
  return 0;
}

Expected<std::uint32_t> last_address_of(std::uint32_t first, std::uint64_t count) {
  const std::uint64_t last = std::uint64_t{first} + count - 1;
  if (last <= 0xFFFFFFFFull) return static_cast<std::uint32_t>(last);
  char text[96];
  std::snprintf(text, sizeof text, "Range 0x%08lX-0x%llX runs past address 0xFFFFFFFF",
                static_cast<unsigned long>(first), static_cast<unsigned long long>(last));
  return command_error(text);
}

bool names_a_file(std::string_view word) { return word.find('/') != std::string_view::npos; }

}  // namespace quillox
