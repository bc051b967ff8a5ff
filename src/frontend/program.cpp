#include "frontend/program.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "armdebug/arm_core.h"
#include "command/dispatcher.h"
#include "frontend/options.h"
#include "frontend/output.h"
#include "jtag/adapter.h"

namespace {

constexpr const char* kVersion = "1.2.5";
constexpr std::size_t kMaxDefines = 32;
constexpr std::size_t kMaxAdapterName = 255;

constexpr const char* kUsage =
    "Usage: quillox [options] command\n\nOptions:\n-a adapter JTAG adapter name\n-v         Verbose output\n\n"
    "Commands:\n"
    "BATCH file [label]       Run batch file [starting at label]\n"
    "CONTINUE [addr]          Continue target execution [at addr]\n"
    "DEVICE [id]              Read device identifier [and compare]\n"
    "FLASH base [offs [data]] Erase flash sector [and fill with data]\n"
    "HALT                     Stop target execution\n"
    "LOAD addr [num [data]]   Read one [or num] words from addr [and compare to data]\n"
    "MODE [item[=value]]      Show all [or specified] items [or set to value]\n"
    "RESET                    Target hardware reset\n"
    "SAVE addr [data]         Write default [or data] in target addr\n";

void print_usage() { std::fputs(kUsage, stderr); }

// Ends a run early: whatever was traced so far (nothing, on these paths) goes
// out, the log is closed.
int end_early(int status) {
  output_flush();
  log_close();
  return status;
}

}  // namespace

int run_program(int argc, const char* const* argv) {
  // The log holds the last run's trace only: it is emptied before anything else.
  if (log_open("log.txt") != 0) {
    message("Cannot create log.txt (%s); running without a trace log\n", std::strerror(errno));
  }

  DefineList defines;
  std::string adapter_name;
  OptionScanner scanner;
  int verbose = 0;
  for (int option; (option = next_option(scanner, argc, argv, "a:D:v?")) != -1;) {
    switch (option) {
      case 'D':
        if (defines.size() >= kMaxDefines) {
          message("Too many defines\n");
          return end_early(1);
        }
        defines.emplace_back(scanner.argument);
        break;
      case 'a':
        if (std::strlen(scanner.argument) > kMaxAdapterName) {
          message("Adapter name longer than %u characters\n", static_cast<unsigned>(kMaxAdapterName));
          return end_early(1);
        }
        adapter_name = scanner.argument;
        break;
      case 'v':
        ++verbose;
        break;
      default:
        print_usage();
        return end_early(1);
    }
  }
  set_verbose_level(verbose);
  if (verbose != 0) message("QUILLOX %s\n", kVersion);
  if (scanner.index >= argc) {
    print_usage();
    return end_early(1);
  }

  if (adapter_open(adapter_name.c_str()) != 0) {
    message("Failed to initialize %s\n", adapter_name.empty() ? "standard adapter" : adapter_name.c_str());
    return end_early(3);
  }

  TokenList words(argv + scanner.index, argv + argc);
  const int result = run_command(words, defines, nullptr);

  // A halted core keeps its registers for the next run.
  arm_write_registers();
  adapter_close();
  output_flush();
  log_close();
  return result;
}
