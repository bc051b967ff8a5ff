#include "commands/outcome.h"

namespace quillox {

bool names_register(std::string_view word) {
  return !word.empty() && (word[0] < '0' || word[0] > '9') && register_index(word) >= 0;
}

Status require_halted(CommandContext& context, const char* command) {
  Expected<bool> stopped = context.core().learn_state();
  if (!stopped) return stopped.take_error();
  if (!*stopped)
    return command_error(format_text("ERROR: %s needs a halted core, and the core is running: HALT first", command));
  return {};
}

int report(CommandContext& context, const Status& status) {
  if (status) return 0;
  const Error& error = status.error();
  if (!error.message.empty()) context.out().message("%s\n", error.message.c_str());
  switch (error.exit_class) {
    case ExitClass::kUsage: return 1;
    case ExitClass::kCheckFailed: context.check_failed = 1; return 0;
    case ExitClass::kAdapterFailure:
    case ExitClass::kCommandFailure: return -1;
    case ExitClass::kGivenStatus: return error.given_status;
  }
  return -1;
}

Error memory_access_error(CommandContext& context, const char* access, std::uint32_t address) {
  if (context.tap().link_failed()) return adapter_error("");
  return command_error(format_text("ERROR: %s at 0x%08lX was not completed: the core did not come back to debug state",
                                   access, static_cast<unsigned long>(address)));
}

}  // namespace quillox
