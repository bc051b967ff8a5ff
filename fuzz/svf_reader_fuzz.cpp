// The SVF reader on any text: it ends (every call consumes input or reports
// the end or an error), lines never go back, a value holds half a byte per
// digit, and a value fits the length its digits give and comes back bit for bit.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "chain/svf_reader.h"

using namespace quillox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  SvfReader reader(in);
  SvfStatement statement;
  std::size_t last_line = 0;
  std::size_t statements = 0;
  int read = 0;
  while ((read = reader.next(statement)) == 1) {
    if (++statements > size) std::abort();  // each statement takes at least one byte
    if (statement.tokens.empty() || statement.line < last_line || statement.line == 0) std::abort();
    last_line = statement.line;
    for (const SvfToken& token : statement.tokens) {
      if (!token.is_value) {
        if (token.word.empty() || token.word.size() > 64) std::abort();
        continue;
      }
      if (token.bits.size() != (token.digits + 1) / 2) std::abort();
      std::vector<std::uint8_t> bits;
      if (!svf_value_bits(token, token.digits * 4, bits)) std::abort();
      for (std::size_t k = 0; k < token.digits * 4; ++k) {
        if (((bits[k / 8] ^ token.bits[k / 8]) >> (k % 8) & 1) != 0) std::abort();
      }
    }
  }
  if (read < 0 && (reader.error().empty() || reader.error_line() == 0)) std::abort();
  return 0;
}
