#include "command/host_commands.h"

#include <cstdint>
#include <string>
#include <vector>

#include "command/operands.h"
#include "datafile/file_location.h"
#include "frontend/output.h"
#include "jtag/host_sleep.h"

int cmd_note(CommandArgs args) {
  std::string text;
  for (const std::string& word : args) {
    text += word;
    text += ' ';
  }
  text += '\n';
  message("%s", text.c_str());
  return 0;
}

int cmd_wait(CommandArgs args) {
  host_sleep_ms(args.empty() ? 1000u : parse_number(args[0]));
  return 0;
}

int cmd_quit(CommandArgs args) { return args.empty() ? 0 : static_cast<int>(parse_number(args[0])); }

int cmd_mode(CommandArgs) { return 0; }

int apply_update(const std::vector<unsigned char>&) { return -1; }

int cmd_update(CommandArgs args) {
  if (args.empty()) {
    message("Syntax error\n");
    return -1;
  }
  std::vector<std::uint8_t> contents;
  if (load_file(args[0], contents) <= 0) {
    message("Failed to read %s\n", args[0].c_str());
    return -1;
  }
  int result = apply_update(contents);
  host_sleep_ms(1000);
  return result;
}
