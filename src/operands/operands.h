#ifndef QUILLOX_OPERANDS_OPERANDS_H
#define QUILLOX_OPERANDS_OPERANDS_H

// The number and operand syntax shared by all commands.

#include <cstdint>
#include <string_view>

#include "arm/registers.h"
#include "base/result.h"
#include "output/output.h"

namespace quillox {

// Reads a number: "0x"/"0X" and hexadecimal digits, otherwise decimal (a leading
// 0 is not octal). Like strtoul: leading white space skipped, one sign allowed,
// digits taken up to the first that is not one; the value stops at 0xFFFFFFFF
// and a '-' then negates it modulo 2^32. A word without digits reads as 0.
std::uint32_t parse_number(std::string_view word);

// Reads a whole word as a number: "0x"/"0X" and at least one hexadecimal
// digit, or decimal digits (a leading 0 is not octal), and nothing else. A word
// that goes on with other characters ("12abc", "0x4000000G") or whose value
// needs more than 32 bits is refused with a message that names it: an address
// or a count cut short would send the command somewhere else.
Expected<std::uint32_t> parse_whole_number(std::string_view word);

// Reads an operand: a number when the word begins with a decimal digit (the
// whole word, see parse_whole_number), otherwise the cached value of the
// register it names (R0-R15, SP, LR, PC, CPSR, any case). The failure says
// which word is wrong ("Unknown register %s" for a name).
Expected<std::uint32_t> read_operand(std::string_view word, const RegisterCache& registers);

// read_operand as 0 / -1 with the value stored on success (untouched on
// failure); writes no message.
int parse_value(std::string_view word, const RegisterCache& registers, std::uint32_t& value);

// read_operand for a command's argument: on failure it also tells the user
// which word is wrong, so the command can stop before it sends or writes
// anything for it.
int convert_operand(Output& out, const RegisterCache& registers, std::string_view word, std::uint32_t& value);

// The last address of `count` bytes from `first`, or a failure naming both
// ends when they would run past 0xFFFFFFFF (wrap around to 0). `count` > 0.
Expected<std::uint32_t> last_address_of(std::uint32_t first, std::uint64_t count);

// A word that contains a '/' anywhere names a file where a command accepts one.
bool names_a_file(std::string_view word);

}  // namespace quillox

#endif
