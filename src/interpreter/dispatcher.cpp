#include "interpreter/dispatcher.h"

#include <array>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/text.h"
#include "commands/chain_commands.h"
#include "commands/flash_agent.h"
#include "commands/kivoflash.h"
#include "commands/program_image.h"
#include "commands/load.h"
#include "commands/outcome.h"
#include "commands/run.h"
#include "commands/run_control.h"
#include "commands/save.h"
#include "gdb/command.h"
#include "interpreter/batch.h"
#include "interpreter/host_commands.h"

namespace quillox {

namespace {

enum class Control { None, Quit, Jump, OnError };

Status run_gdb_server(InterpreterContext& context, CommandArgs args);

// Any number of argument words.
constexpr std::size_t kAnyCount = static_cast<std::size_t>(-1);

struct CommandEntry {
  const char* name;
  bool batch_only;
  Control control;
  // Its failure is shown, and turned into the command's number, by
  // run_command alone.
  Status (*handler)(InterpreterContext&, CommandArgs);
  // How many argument words the command takes; outside this range it does not
  // run, and "Syntax error" says why. Handlers may rely on it.
  std::size_t min_args = 0;
  std::size_t max_args = kAnyCount;
};

// Searched in this order: an abbreviation selects the first name it begins.
// Where names share a beginning, the earlier one takes the abbreviation: R is
// RESET, RU is RUN; S is SAVE, SC is SCAN, SV is SVF.
const std::array<CommandEntry, 22> kCommands{{
    {"BATCH", false, Control::None, [](InterpreterContext& c, CommandArgs a) { return run_batch(c, a); }, 1, 2},
    {"UPDATE", false, Control::None, [](InterpreterContext& c, CommandArgs a) { return cmd_update(c.command, a); }, 1},
    {"RESET", false, Control::None, [](InterpreterContext& c, CommandArgs a) { return cmd_reset(c.command, a); }},
    {"HALT", false, Control::None, [](InterpreterContext& c, CommandArgs a) { return cmd_halt(c.command, a); }},
    {"CONTINUE", false, Control::None, [](InterpreterContext& c, CommandArgs a) { return cmd_continue(c.command, a); }},
    {"WAIT", false, Control::None, [](InterpreterContext& c, CommandArgs a) { return cmd_wait(c.command, a); }},
    {"QUIT", true, Control::Quit, [](InterpreterContext& c, CommandArgs a) { return cmd_quit(c.command, a); }},
    {"NOTE", false, Control::None, [](InterpreterContext& c, CommandArgs a) { return cmd_note(c.command, a); }},
    {"DEVICE", false, Control::None, [](InterpreterContext& c, CommandArgs a) { return cmd_device(c.command, a); }},
    {"LOAD", false, Control::None, [](InterpreterContext& c, CommandArgs a) { return cmd_load(c.command, a); }, 1},
    {"SAVE", false, Control::None, [](InterpreterContext& c, CommandArgs a) { return cmd_save(c.command, a); }, 1},
    {"FLASH", false, Control::None, [](InterpreterContext& c, CommandArgs a) { return cmd_flash(c.command, a); }, 1},
    {"MODE", false, Control::None, [](InterpreterContext& c, CommandArgs a) { return cmd_mode(c.command, a); }},
    {"JUMP", true, Control::Jump, nullptr},
    {"ONERR", true, Control::OnError, nullptr},
    {"KIVOFLASH", false, Control::None,
     [](InterpreterContext& c, CommandArgs a) { return cmd_kivoflash(c.command, a); }},
    {"GDB", false, Control::None, run_gdb_server},
    {"PROGRAM", false, Control::None, [](InterpreterContext& c, CommandArgs a) { return cmd_program(c.command, a); },
     1},
    {"RUN", false, Control::None, [](InterpreterContext& c, CommandArgs a) { return cmd_run(c.command, a); }},
    {"SCAN", false, Control::None, [](InterpreterContext& c, CommandArgs a) { return cmd_scan(c.command, a); }, 0, 0},
    {"SVF", false, Control::None, [](InterpreterContext& c, CommandArgs a) { return cmd_svf(c.command, a); }, 1, 2},
    {"XSVF", false, Control::None, [](InterpreterContext& c, CommandArgs a) { return cmd_xsvf(c.command, a); }, 1, 2},
}};

// A word selects an entry when it is the entry's name or a beginning of it.
const CommandEntry* find_command(std::string_view word, bool in_batch) {
  for (const CommandEntry& entry : kCommands) {
    if (entry.batch_only && !in_batch) continue;
    if (std::string_view(entry.name).starts_with(word)) return &entry;
  }
  return nullptr;
}

// GDB's `monitor` runs a command line as the command line would (no macros,
// no batch-only commands); a second server inside the first is refused.
Status run_gdb_server(InterpreterContext& context, CommandArgs args) {
  const MonitorRunner monitor = [&context](const std::string& line) {
    TokenList words;
    if (tokenize_line(line, words) == 0) return 0;
    std::string word = words[0];
    for (char& c : word) c = ascii_upper(c);
    if (std::string_view("GDB").starts_with(word))
      return report(context.command, command_error("GDB is already serving"));
    return run_command(context, words, nullptr);
  };
  return cmd_gdb(context.command, args, monitor);
}

void fill_label(PendingLabel& slot, CommandArgs args) { slot = args.empty() ? std::string() : args[0]; }

}  // namespace

Status expand_macros(TokenList& words, const DefineList& defines) {
  constexpr int kMaxPasses = 33;
  // The words as written, to name a macro that never settles.
  const TokenList written = words;
  std::size_t still_replacing = 0;
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    int replaced = 0;
    for (std::size_t index = 0; index < words.size(); ++index) {
      std::string& word = words[index];
      if (word.empty() || word[0] != '$') continue;
      const std::string name = word.substr(1);
      const std::string* found = nullptr;
      for (const std::string& define : defines) {
        if (define.size() > name.size() && define.compare(0, name.size(), name) == 0 && define[name.size()] == '=') {
          found = &define;
          break;
        }
      }
      if (found != nullptr) {
        word = found->substr(name.size() + 1);
      } else if (const char* environment_value = std::getenv(name.c_str()); environment_value != nullptr) {
        word = environment_value;
      } else {
        return command_error("Unknown macro " + word);
      }
      if (replaced++ == 0) still_replacing = index;
    }
    if (replaced == 0) return Status::ok();
  }
  // A value that leads back to itself, directly or through others.
  return command_error("Macro " + written[still_replacing] + " does not settle after " + std::to_string(kMaxPasses) +
                       " passes");
}

int run_command(InterpreterContext& context, TokenList& words, PendingLabel* pending_label) {
  if (words.empty()) return -1;
  if (pending_label != nullptr && report(context.command, expand_macros(words, context.defines)) != 0) return -1;

  std::string& command_word = words[0];
  for (char& c : command_word) c = ascii_upper(c);
  const CommandEntry* entry = find_command(command_word, pending_label != nullptr);
  if (entry == nullptr) return report(context.command, command_error("Unknown command " + command_word));

  CommandArgs args(words.data() + 1, words.size() - 1);
  if (args.size() < entry->min_args || (entry->max_args != kAnyCount && args.size() > entry->max_args)) {
    return report(context.command, command_error("Syntax error"));
  }
  switch (entry->control) {
    case Control::Jump: fill_label(*pending_label, args); return 0;
    case Control::OnError:
      if (context.command.check_failed == 0) return 0;
      context.command.check_failed = 0;
      fill_label(*pending_label, args);
      return 0;
    case Control::Quit: {
      const int number = report(context.command, entry->handler(context, args));
      *pending_label = QUIT_LABEL;
      return number;
    }
    case Control::None: break;
  }
  // A command during which the link to the target was lost, or that wanted it
  // afterwards, failed whatever it made of the answers it got (the backend has
  // said what happened). Faults a command inside a batch file already counted
  // are not counted again for BATCH.
  Tap& tap = context.command.tap();
  context.link_faults_counted = tap.link_faults();
  const int result = report(context.command, entry->handler(context, args));
  const bool link_failed_here = tap.link_faults() != context.link_faults_counted;
  context.link_faults_counted = tap.link_faults();
  if (result == 0 && link_failed_here) return -1;
  return result;
}

}  // namespace quillox
