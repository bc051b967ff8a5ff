#include "program/program.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/privileges.h"
#include "interpreter/dispatcher.h"
#include "port/adapter.h"
#include "port/pin_recorder.h"
#include "program/options.h"
#include "program/signals.h"
#include "session/session.h"

namespace quillox {

namespace {

constexpr const char* kVersion = "1.2.5";
constexpr std::size_t kMaxDefines = 32;
constexpr std::size_t kMaxAdapterName = 255;

constexpr const char* kUsage =
    "Usage: quillox [options] command\n\nOptions:\n-a adapter JTAG adapter name\n-v         Verbose output\n"
    "-w file    Write the JTAG pins to file as a waveform (VCD)\n\n"
    "Commands:\n"
    "BATCH file [label]       Run batch file [starting at label]\n"
    "CONTINUE [addr]          Continue target execution [at addr]\n"
    "DEVICE [id]              Read device identifier [and compare]\n"
    "FLASH base [offs [data]] Erase flash sector [and fill with data]\n"
    "HALT                     Stop target execution\n"
    "LOAD addr [num [data]]   Read one [or num] words from addr [and compare to data]\n"
    "MODE [item[=value]]      Show all [or specified] items [or set to value]\n"
    "RESET                    Target hardware reset\n"
    "SAVE addr [data]         Write default [or data] in target addr\n"
    "GDB [port]               Serve GDB on 127.0.0.1:port [3333] until Ctrl-C\n";

void print_usage() { std::fputs(kUsage, stderr); }

// Ends a run early: whatever was traced so far (nothing, on these paths) goes
// out, the log is closed.
int end_early(Output& out, int status) {
  out.flush();
  out.close_log();
  return status;
}

// The status a script sees: a command that returned 0 after a comparison, the
// flash agent or a command inside a batch file failed (check_failed set, by
// nothing handled) ends with 2; -1 and every fixed status stay as they are.
int exit_status(int result, int check_failed) { return result == 0 && check_failed != 0 ? 2 : result; }

}  // namespace

int run_program(int argc, const char* const* argv) {
  // A reader that goes away must not end a flash run halfway: writes to it fail
  // instead, and the output channel stops using it.
  ignore_broken_pipe();
  // Installed set-user-ID root, the program opens every file as the user who ran
  // it; root is kept aside for obtaining the port only.
  if (set_root_aside() != 0) {
    std::fprintf(stderr, "Cannot set aside root rights (%s)\n", std::strerror(errno));
    return 1;
  }

  Session session;
  Output& out = session.out;
  // The log holds the last run's trace only: it is emptied before anything else.
  if (out.open_log("log.txt") != 0) {
    out.message("Cannot create log.txt (%s); running without a trace log\n", std::strerror(errno));
  }

  DefineList defines;
  std::string adapter_name;
  std::string wave_path;
  OptionScanner scanner;
  int verbose = 0;
  for (int option; (option = next_option(scanner, argc, argv, "a:D:vw:?")) != -1;) {
    switch (option) {
      case 'D':
        if (defines.size() >= kMaxDefines) {
          out.message("Too many defines\n");
          return end_early(out, 1);
        }
        defines.emplace_back(scanner.argument);
        break;
      case 'a':
        if (std::strlen(scanner.argument) > kMaxAdapterName) {
          out.message("Adapter name longer than %u characters\n", static_cast<unsigned>(kMaxAdapterName));
          return end_early(out, 1);
        }
        adapter_name = scanner.argument;
        break;
      case 'v': ++verbose; break;
      case 'w': wave_path = scanner.argument; break;
      default: print_usage(); return end_early(out, 1);
    }
  }
  out.set_verbose_level(verbose);
  if (verbose != 0) out.message("QUILLOX %s\n", kVersion);
  if (scanner.index >= argc) {
    print_usage();
    return end_early(out, 1);
  }

  // The adapter value is read once, before anything is opened for it. A
  // malformed value is a usage error; a name of no known form fails as the
  // adapter does.
  Expected<AdapterSpec> adapter = parse_adapter(adapter_name);
  if (!adapter) {
    const Error error = adapter.take_error();
    out.message("%s\n", error.message.c_str());
    if (error.exit_class == ExitClass::kUsage) return end_early(out, exit_status_of(ExitClass::kUsage));
    out.message("Failed to initialize %s\n", adapter_name.c_str());
    return end_early(out, exit_status_of(ExitClass::kAdapterFailure));
  }

  // The waveform, like the log, is the user's file: a run goes on without it.
  if (!wave_path.empty()) {
    if (std::FILE* wave = std::fopen(wave_path.c_str(), "wb"); wave != nullptr) {
      session.cable.record_pins(make_pin_waveform(wave));
    } else {
      out.message("Cannot create %s (%s); running without a waveform\n", wave_path.c_str(), std::strerror(errno));
    }
  }

  // A remote_bitbang server is reached with a socket: root is never needed.
  // Any other port takes root back only while it is obtained (RootForPort).
  const bool remote = adapter->kind == AdapterKind::kTcp || adapter->kind == AdapterKind::kUnix;
  if (remote && give_up_root() != 0) {
    out.message("Cannot give up root rights (%s)\n", std::strerror(errno));
    return end_early(out, exit_status_of(ExitClass::kAdapterFailure));
  }
  const Status opened = session.open(*adapter);
  if (give_up_root() != 0) {
    out.message("Cannot give up root rights (%s)\n", std::strerror(errno));
    if (opened) session.close();
    return end_early(out, exit_status_of(ExitClass::kAdapterFailure));
  }
  if (!opened) {
    if (!opened.error().message.empty()) out.message("%s\n", opened.error().message.c_str());
    out.message("Failed to initialize %s\n", adapter_name.empty() ? "standard adapter" : adapter_name.c_str());
    return end_early(out, exit_status_of(ExitClass::kAdapterFailure));
  }

  CommandContext context{session};
  InterpreterContext interpreter{context, std::move(defines)};
  TokenList words(argv + scanner.index, argv + argc);
  const int result = run_command(interpreter, words, nullptr);

  // A halted core keeps its registers for the next run.
  session.core.write_registers();
  session.close();
  out.close_log();
  return exit_status(result, context.check_failed);
}

}  // namespace quillox
