#include "interpreter/host_commands.h"

#include <cstdint>
#include <string>
#include <vector>

#include "datafile/file_location.h"
#include "operands/operands.h"

namespace quillox {

int cmd_note(CommandContext& context, CommandArgs args) {
  std::string text;
  for (const std::string& word : args) {
    text += word;
    text += ' ';
  }
  text += '\n';
  context.out().message("%s", text.c_str());
  return 0;
}

int cmd_wait(CommandContext& context, CommandArgs args) {
  context.session.sleep_ms(args.empty() ? 1000u : parse_number(args[0]));
  return 0;
}

int cmd_quit(CommandContext& /*context*/, CommandArgs args) {
  return args.empty() ? 0 : static_cast<int>(parse_number(args[0]));
}

int cmd_mode(CommandContext& /*context*/, CommandArgs /*args*/) { return 0; }

int apply_update(const std::vector<unsigned char>&) { return -1; }

int cmd_update(CommandContext& context, CommandArgs args) {
  if (args.empty()) {
    context.out().message("Syntax error\n");
    return -1;
  }
  std::vector<std::uint8_t> contents;
  const int loaded = load_file(args[0], contents);
  if (loaded == LOAD_FILE_TOO_LARGE) {
    context.out().message("File %s is larger than %lu bytes; refused\n", args[0].c_str(),
                          static_cast<unsigned long>(LOAD_FILE_LIMIT));
    return -1;
  }
  if (loaded <= 0) {
    context.out().message("Failed to read %s\n", args[0].c_str());
    return -1;
  }
  int result = apply_update(contents);
  context.session.sleep_ms(1000);
  return result;
}

}  // namespace quillox
