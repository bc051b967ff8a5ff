#include "interpreter/host_commands.h"

#include <cassert>
#include <cstdint>
#include <string>
#include <vector>

#include "datafile/file_location.h"
#include "operands/operands.h"

namespace quillox {

Status cmd_note(CommandContext& context, CommandArgs args) {
  std::string text;
  for (const std::string& word : args) {
    text += word;
    text += ' ';
  }
  text += '\n';
  context.out().message("%s", text.c_str());
  return {};
}

Status cmd_wait(CommandContext& context, CommandArgs args) {
  context.session.sleep_ms(args.empty() ? 1000u : parse_number(args[0]));
  return {};
}

Status cmd_quit(CommandContext& /*context*/, CommandArgs args) {
  const int number = args.empty() ? 0 : static_cast<int>(parse_number(args[0]));
  if (number == 0) return {};
  return given_status_error(number);
}

Status cmd_mode(CommandContext& /*context*/, CommandArgs /*args*/) { return {}; }

int apply_update(const std::vector<unsigned char>&) { return -1; }

Status cmd_update(CommandContext& context, CommandArgs args) {
  assert(!args.empty());  // the dispatcher's table holds UPDATE to a file name
  if (names_special_file(args[0]))
    return command_error(args[0] + " is not a regular file; only files are read as data");
  std::vector<std::uint8_t> contents;
  const int loaded = load_file(args[0], contents);
  if (loaded == LOAD_FILE_TOO_LARGE) {
    return command_error("File " + args[0] + " is larger than " + std::to_string(LOAD_FILE_LIMIT) + " bytes; refused");
  }
  if (loaded <= 0) return command_error("Failed to read " + args[0]);
  const int result = apply_update(contents);
  context.session.sleep_ms(1000);
  return result == 0 ? Status::ok() : command_error("");
}

}  // namespace quillox
