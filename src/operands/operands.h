#ifndef QUILLOX_OPERANDS_OPERANDS_H
#define QUILLOX_OPERANDS_OPERANDS_H

// The number and operand syntax shared by all commands.

#include <cstdint>
#include <string_view>

#include "arm/registers.h"
#include "output/output.h"

namespace quillox {

// Reads a number: "0x"/"0X" and hexadecimal digits, otherwise decimal (a leading
// 0 is not octal). Like strtoul: leading white space skipped, one sign allowed,
// digits taken up to the first that is not one; the value stops at 0xFFFFFFFF
// and a '-' then negates it modulo 2^32. A word without digits reads as 0.
std::uint32_t parse_number(std::string_view word);

// Reads an operand: a number when the word begins with a decimal digit,
// otherwise the cached value of the register it names (R0-R15, SP, LR, PC,
// CPSR, any case). 0, or -1 when the word names no register (value untouched).
int parse_value(std::string_view word, const RegisterCache& registers, std::uint32_t& value);

// parse_value for a command's argument: on failure it also tells the user which
// word is wrong ("Unknown register %s\n") so the command can stop before it
// sends or writes anything for it.
int convert_operand(Output& out, const RegisterCache& registers, std::string_view word, std::uint32_t& value);

// A word that contains a '/' anywhere names a file where a command accepts one.
bool names_a_file(std::string_view word);

}  // namespace quillox

#endif
