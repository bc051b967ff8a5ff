#include "command/dispatcher.h"

#include <array>
#include <cstdlib>
#include <string_view>

#include "command/batch.h"
#include "command/host_commands.h"
#include "flashmode/kivoflash.h"
#include "frontend/output.h"
#include "target/flash_agent.h"
#include "target/load.h"
#include "target/run_control.h"
#include "target/save.h"

namespace {

int g_check_failed = 0;

// What a handler may receive besides its words.
struct CommandContext {
  const DefineList& defines;
  int& check_failed;
};

enum class Control { None, Quit, Jump, OnError };

struct CommandEntry {
  const char* name;
  bool batch_only;
  Control control;
  int (*handler)(CommandArgs, CommandContext&);
};

// Searched in this order: an abbreviation selects the first name it begins.
// No two names share a first letter, so any one letter selects one command.
const std::array<CommandEntry, 16> kCommands{{
    {"BATCH", false, Control::None, [](CommandArgs a, CommandContext& c) { return run_batch(a, c.defines, c.check_failed); }},
    {"UPDATE", false, Control::None, [](CommandArgs a, CommandContext&) { return cmd_update(a); }},
    {"RESET", false, Control::None, [](CommandArgs a, CommandContext&) { return cmd_reset(a); }},
    {"HALT", false, Control::None, [](CommandArgs a, CommandContext&) { return cmd_halt(a); }},
    {"CONTINUE", false, Control::None, [](CommandArgs a, CommandContext&) { return cmd_continue(a); }},
    {"WAIT", false, Control::None, [](CommandArgs a, CommandContext&) { return cmd_wait(a); }},
    {"QUIT", true, Control::Quit, [](CommandArgs a, CommandContext&) { return cmd_quit(a); }},
    {"NOTE", false, Control::None, [](CommandArgs a, CommandContext&) { return cmd_note(a); }},
    {"DEVICE", false, Control::None, [](CommandArgs a, CommandContext& c) { return cmd_device(a, c.check_failed); }},
    {"LOAD", false, Control::None, [](CommandArgs a, CommandContext& c) { return cmd_load(a, c.check_failed); }},
    {"SAVE", false, Control::None, [](CommandArgs a, CommandContext& c) { return cmd_save(a, c.check_failed); }},
    {"FLASH", false, Control::None, [](CommandArgs a, CommandContext& c) { return cmd_flash(a, c.check_failed); }},
    {"MODE", false, Control::None, [](CommandArgs a, CommandContext&) { return cmd_mode(a); }},
    {"JUMP", true, Control::Jump, nullptr},
    {"ONERR", true, Control::OnError, nullptr},
    {"KIVOFLASH", false, Control::None, [](CommandArgs a, CommandContext& c) { return cmd_kivoflash(a, c.check_failed); }},
}};

// A word selects an entry when it is the entry's name or a beginning of it.
const CommandEntry* find_command(std::string_view word, bool in_batch) {
  for (const CommandEntry& entry : kCommands) {
    if (entry.batch_only && !in_batch) continue;
    if (std::string_view(entry.name).starts_with(word)) return &entry;
  }
  return nullptr;
}

void fill_label(PendingLabel& slot, CommandArgs args) { slot = args.empty() ? std::string() : args[0]; }

}  // namespace

int check_failed() { return g_check_failed; }
void reset_check_failed_for_test() { g_check_failed = 0; }

int expand_macros(TokenList& words, const DefineList& defines) {
  constexpr int kMaxPasses = 33;
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    int replaced = 0;
    for (std::string& word : words) {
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
        message("Unknown macro %s\n", word.c_str());
        return -1;
      }
      ++replaced;
    }
    if (replaced == 0) return 0;
  }
  return -1;
}

int run_command(TokenList& words, const DefineList& defines, PendingLabel* pending_label) {
  if (words.empty()) return -1;
  if (pending_label != nullptr && expand_macros(words, defines) != 0) return -1;

  std::string& command_word = words[0];
  for (char& c : command_word) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  const CommandEntry* entry = find_command(command_word, pending_label != nullptr);
  if (entry == nullptr) {
    message("Unknown command %s\n", command_word.c_str());
    return -1;
  }

  CommandArgs args(words.data() + 1, words.size() - 1);
  CommandContext context{defines, g_check_failed};
  switch (entry->control) {
    case Control::Jump:
      fill_label(*pending_label, args);
      return 0;
    case Control::OnError:
      if (g_check_failed == 0) return 0;
      g_check_failed = 0;
      fill_label(*pending_label, args);
      return 0;
    case Control::Quit: {
      int number = entry->handler(args, context);
      *pending_label = QUIT_LABEL;
      return number;
    }
    case Control::None:
      break;
  }
  return entry->handler(args, context);
}
