#include "program/program.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "base/privileges.h"
#include "interpreter/dispatcher.h"
#include "output/vcd_writer.h"
#include "program/board_choice.h"
#include "port/adapter.h"
#include "port/pin_recorder.h"
#include "program/options.h"
#include "program/signals.h"
#include "session/chain_check.h"
#include "session/session.h"

namespace quillox {

namespace {

constexpr const char* kVersion = "1.2.5";
constexpr std::size_t kMaxDefines = 32;
constexpr std::size_t kMaxAdapterName = 255;

constexpr const char* kUsage =
    "Usage: quillox [options] command\n\nOptions:\n-a adapter JTAG adapter name\n-v         Verbose output\n"
    "-w file    Write the JTAG pins to file as a waveform (VCD)\n"
    "-b board   Board name or board file [quillox-sim]; -b list shows the known boards\n"
    "-D name=value Define $name for batch files (at most 32)\n"
    "-q         Quiet: no JTAG trace on standard output or in the trace log\n"
    "-l file    Write the trace log to file instead of log.txt\n"
    "-?         Show this text (status 1)\n"
    "--help     Show this text on standard output (status 0)\n"
    "--version  Show the version\n"
    "-H dir     Semihosting: the program's host files are in dir [working directory]\n"
    "-X         Semihosting: let the program run host commands (SYS_SYSTEM)\n\n"
    "Commands:\n"
    "BATCH file [label]       Run batch file [starting at label]\n"
    "CONTINUE [addr]          Continue target execution [at addr]\n"
    "DEVICE [id]              Read device identifier [and compare]\n"
    "FLASH base [offs [data]] Erase flash sector [and fill with data]\n"
    "HALT                     Stop target execution\n"
    "KIVOFLASH -t|-e|-r|-w file Test, erase, read back or write the on-chip flash\n"
    "LOAD addr [num [data]]   Read one [or num] words from addr [and compare to data]\n"
    "MODE [item[=value]]      Show all [or specified] items [or set to value]\n"
    "NOTE [words]             Write the words on the standard error stream\n"
    "RESET                    Target hardware reset\n"
    "SAVE addr [data]         Write default [or data] in target addr\n"
    "UPDATE file              Read an update file (no transfer is defined: fails)\n"
    "WAIT [ms]                Wait ms milliseconds [1000]\n"
    "GDB [port]               Serve GDB on 127.0.0.1:port [3333] until Ctrl-C\n"
    "In batch files only:\n"
    "JUMP [label]             Go on at label [skip the next line]\n"
    "ONERR [label]            After a failure: go on at label [skip the next line]\n"
    "QUIT [n]                 End the batch file [as failed when n is not 0]\n"
    "More commands, anywhere:\n"
    "PROGRAM file[@addr] [verify] [reset] Write an ELF, HEX or binary image into the board's flash and RAM\n"
    "RUN [addr] [-- words]    Run [from addr] serving semihosting until the program exits\n"
    "SCAN                     List the TAPs on the JTAG chain [and compare with the board's]\n"
    "SVF file [tap]           Play an SVF file against the chain [or one TAP of the board]\n"
    "XSVF file [tap]          Play an XSVF file against the chain [or one TAP of the board]\n";

void print_usage(std::FILE* stream = stderr) { std::fputs(kUsage, stream); }

// Writes what only --help and --version ask for on the standard output; a
// write that fails (a full disk, a closed pipe) is a failure, never a quiet 0.
int print_information(const std::string& text) {
  const bool written = std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
  if (written) return 0;
  std::fprintf(stderr, "Cannot write to the standard output (%s)\n", std::strerror(errno));
  return 2;
}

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

  DefineList defines;
  std::string adapter_name;
  std::string wave_path;
  std::string board_value;
  std::string log_path = "log.txt";
  bool quiet = false;
  SemihostSettings semihosting;
  OptionScanner scanner;
  int verbose = 0;
  int early_status = -1;  // set: the run ends after the log is opened, with this status
  for (;;) {
    // The two long options of every command-line tool; any other word after
    // "--" ends the options as before.
    if (scanner.position == 1 && scanner.index < argc) {
      const std::string_view word = argv[scanner.index];
      if (word == "--help") return print_information(kUsage);
      if (word == "--version") return print_information(std::string("quillox ") + kVersion + "\n");
    }
    const int option = next_option(scanner, argc, argv, "a:b:D:H:l:qvw:X?");
    if (option == -1) break;
    switch (option) {
      case 'D':
        if (defines.size() >= kMaxDefines) {
          out.message("Too many defines\n");
          early_status = 1;
          break;
        }
        defines.emplace_back(scanner.argument);
        break;
      case 'a':
        if (std::strlen(scanner.argument) > kMaxAdapterName) {
          out.message("Adapter name longer than %u characters\n", static_cast<unsigned>(kMaxAdapterName));
          early_status = 1;
          break;
        }
        adapter_name = scanner.argument;
        break;
      case 'b': board_value = scanner.argument; break;
      case 'H': semihosting.directory = scanner.argument; break;
      case 'X': semihosting.allow_system = true; break;
      case 'l': log_path = scanner.argument; break;
      case 'q': quiet = true; break;
      case 'v': ++verbose; break;
      case 'w': wave_path = scanner.argument; break;
      default:
        print_usage();
        early_status = 1;
        break;
    }
    if (early_status != -1) break;
  }

  // The log holds the last run's trace only: it is emptied before anything
  // else runs, also for a run that ends with the usage text. A quiet run has
  // no trace, and leaves the log as it was.
  out.set_trace_enabled(!quiet);
  if (!quiet && out.open_log(log_path.c_str()) != 0) {
    out.message("Cannot create %s (%s); running without a trace log\n", log_path.c_str(), std::strerror(errno));
  }
  if (early_status != -1) return end_early(out, early_status);

  out.set_verbose_level(verbose);
  if (verbose != 0) out.message("QUILLOX %s\n", kVersion);
  if (board_value == "list") {
    out.stdout_write(list_boards());
    return end_early(out, 0);
  }
  // The board is read and checked whole before anything is opened.
  if (!board_value.empty()) {
    Expected<Board> board = choose_board(board_value);
    if (!board) {
      out.message("%s\n", board.error().message.c_str());
      return end_early(out, exit_status_of(board.error().exit_class));
    }
    session.use_board(std::move(*board));
  }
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
  // The cable owns the writer for the whole session; it is closed here at the
  // end, so a write that fails even then is still counted.
  VcdWriter* wave_writer = nullptr;
  if (!wave_path.empty()) {
    if (std::FILE* wave = std::fopen(wave_path.c_str(), "wb"); wave != nullptr) {
      std::unique_ptr<VcdWriter> writer = make_pin_waveform(wave);
      wave_writer = writer.get();
      session.cable.record_pins(std::move(writer));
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
  // A board named with -b must be the one on the cable.
  if (session.board.check_chain) {
    Status chain = check_board_chain(session.tap, session.board);
    if (!chain) {
      if (!chain.error().message.empty()) out.message("%s\n", chain.error().message.c_str());
      session.close();
      return end_early(out, exit_status_of(chain.error().exit_class));
    }
  }

  // Firmware that turns JTAG off or sleeps is caught before it runs.
  if (session.board.reset.connect_under_reset) {
    if (Status connected = session.connect_under_reset(); !connected) {
      if (!connected.error().message.empty()) out.message("%s\n", connected.error().message.c_str());
      session.close();
      return end_early(out, exit_status_of(ExitClass::kAdapterFailure));
    }
  }

  CommandContext context{session};
  context.semihosting = semihosting;
  InterpreterContext interpreter{context, std::move(defines)};
  TokenList words(argv + scanner.index, argv + argc);
  const int result = run_command(interpreter, words, nullptr);

  // A halted core keeps its registers for the next run.
  if (context.untraced_write_back) out.set_trace_enabled(false);
  session.core.write_registers();
  session.close();
  out.close_log();
  if (wave_writer != nullptr) wave_writer->close();
  // The trace log or the waveform lost part of what the run wrote (a full
  // disk): said once when it happened, and not a success.
  const bool output_lost = out.log_lost() || (wave_writer != nullptr && wave_writer->lost());
  if (result == 0 && output_lost) return 2;
  return exit_status(result, context.check_failed);
}

}  // namespace quillox
