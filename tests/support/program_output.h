#ifndef QUILLOX_TESTS_SUPPORT_PROGRAM_OUTPUT_H
#define QUILLOX_TESTS_SUPPORT_PROGRAM_OUTPUT_H

// Reading what a whole-program run printed on its standard output: the
// register dump of a -v HALT and the listing of LOAD ... STDOUT.

#include <cstdint>
#include <map>
#include <string>

namespace quillox {

// The registers in a -v HALT's dump, by name (R0-R15, SP, LR, PC, CPSR).
std::map<std::string, std::uint32_t> registers_of(const std::string& standard_output);

// The words LOAD ... STDOUT listed, by address.
std::map<std::uint32_t, std::uint32_t> listed_words(const std::string& standard_output);

}  // namespace quillox

#endif
