#include "commands/run.h"

#include <cstdio>
#include <cstring>

#include "base/stop_signals.h"
#include "commands/outcome.h"
#include "operands/operands.h"
#include "semihosting/swi_catch.h"

namespace quillox {

namespace {

// Debug status reads made back to back after the core was let run; a program
// that calls again soon is caught without delay. After these, one read a
// millisecond, so a program that computes for long does not keep the link busy.
constexpr int kEagerPolls = 256;
constexpr unsigned kIdlePollMs = 1;

// The program's console on quillox's own streams. Output is handed on at once:
// a user watches a program's progress as it prints.
class RunConsole : public SemihostConsole {
 public:
  RunConsole(Output& out, std::FILE* input) : out_(out), input_(input) {}
  void write_output(std::string_view text) override {
    out_.stdout_write(text);
    out_.flush();
  }
  void write_error(std::string_view text) override {
    out_.flush();
    out_.stderr_write(text);
  }
  std::size_t read_input(std::span<std::uint8_t> into) override {
    if (input_ == nullptr || into.empty()) return 0;
    std::size_t got = 0;
    while (got < into.size()) {
      const int c = std::fgetc(input_);
      if (c == EOF) break;
      into[got++] = static_cast<std::uint8_t>(c);
      if (c == '\n') break;
    }
    return got;
  }

 private:
  Output& out_;
  std::FILE* input_;
};

// Turns the per-bit trace off for the scope unless -v was given twice.
class TraceQuiet {
 public:
  explicit TraceQuiet(Output& out) : out_(out), was_(out.trace_enabled()) {
    if (out.verbose_level() < 2) out.set_trace_enabled(false);
  }
  ~TraceQuiet() { out_.set_trace_enabled(was_); }
  TraceQuiet(const TraceQuiet&) = delete;
  TraceQuiet& operator=(const TraceQuiet&) = delete;

 private:
  Output& out_;
  bool was_;
};

struct RunRequest {
  bool has_address = false;
  std::string address_word;
  std::string command_line;
};

Expected<RunRequest> read_request(CommandArgs args) {
  RunRequest request;
  std::size_t k = 0;
  for (; k < args.size() && args[k] != "--"; ++k) {
    if (request.has_address) return usage_error("RUN: one address at most before \"--\" (RUN [addr] [-- words])");
    request.has_address = true;
    request.address_word = args[k];
  }
  if (k < args.size()) request.command_line = join_command_line(args.subspan(k + 1));
  return request;
}

// Stops the core where the program is (its registers cached), for SIGINT or a failure.
Status stop_program(CommandContext& context) {
  ArmCore& core = context.core();
  if (core.is_stopped()) return Status::ok();
  if (Status halted = core.halt(); !halted) {
    if (halted.error().exit_class == ExitClass::kAdapterFailure) return halted;
    return command_error("RUN: the core does not stop");
  }
  return Status::ok();
}

Expected<int> run_program(CommandContext& context, CommandArgs args) {
  Expected<RunRequest> request = read_request(args);
  if (!request) return request.take_error();
  // Under GDB the server serves the program's calls itself, with a unit of its own.
  if (context.gdb_serving) {
    return command_error("RUN: not while GDB is serving; use monitor semihosting enable and continue");
  }
  ArmCore& core = context.core();
  Output& out = context.out();
  TraceQuiet quiet(out);
  // The registers go back into the stopped core when the program ends; that is
  // part of the run, so it is not traced either.
  if (out.verbose_level() < 2) context.untraced_write_back = true;
  // A number is checked before the core is asked anything.
  if (request->has_address && !names_register(request->address_word)) {
    std::uint32_t ignored = 0;
    if (convert_operand(out, RegisterCache{}, request->address_word, ignored) != 0) return command_error("");
  }
  // The host directory is checked before the core is touched.
  SemihostSettings settings = context.semihosting;
  settings.command_line = request->command_line;
  RunConsole console(out, context.input);
  Semihost semihost(settings, console);
  if (!semihost.directory().opened()) {
    const std::string root = settings.directory.empty() ? "." : settings.directory;
    return command_error(format_text("RUN: cannot use %s as the semihosting directory (%s)", root.c_str(),
                                     std::strerror(semihost.directory().last_error())));
  }
  Expected<bool> stopped = core.learn_state();
  if (!stopped) return stopped.take_error();
  if (!*stopped) {
    if (Status halted = core.halt(); !halted) {
      if (halted.error().exit_class == ExitClass::kAdapterFailure) return halted.take_error();
      return command_error("ERROR: Halt failed.");
    }
  }
  std::uint32_t pc = core.registers.regs[REG_PC];
  if (request->has_address && convert_operand(out, core.registers, request->address_word, pc) != 0) {
    return command_error("");
  }
  if (!resumes_in_thumb(pc, core.registers.regs[REG_CPSR]) && (pc & 3) != 0) {
    return command_error(format_text(
        "ERROR: Cannot run at 0x%08lX: ARM code needs an address that is a multiple of 4 (an odd address runs in "
        "Thumb state).",
        static_cast<unsigned long>(pc)));
  }

  semihost.set_heap(heap_for_program(context.session.board, pc));
  SwiCatch swi(core, context.session.board);
  if (Status enabled = swi.enable(); !enabled)
    return command_error("RUN: semihosting is off: " + enabled.error().message);

  StopSignalScope signals;
  core.registers.regs[REG_PC] = pc;
  swi.arm();
  if (Status started = core.restart(); !started) return started.take_error();
  int idle_polls = 0;
  for (;;) {
    if (signals.requested()) {
      const Status halted = stop_program(context);
      semihost.close_all();
      if (!halted) return halted.error();
      return command_error(format_text("RUN: stopped by %s; the program is halted at 0x%08lX and did not exit",
                                       signals.signal_name(), static_cast<unsigned long>(core.registers.regs[REG_PC])));
    }
    const std::uint32_t status = core.ice_access(ICE_DEBUG_STATUS, 0);
    if (context.tap().link_failed()) return adapter_error("");
    if (!status_shows_stopped(status)) {
      if (++idle_polls > kEagerPolls) context.session.sleep_ms(kIdlePollMs);
      continue;
    }
    idle_polls = 0;
    core.record_debug_status(status);
    context.tap().reset();
    if (Status read = core.read_registers(); !read) return read.take_error();
    if (!swi.at_vector()) {
      swi.quiet();
      semihost.close_all();
      return command_error(format_text("RUN: the program stopped at 0x%08lX outside a semihosting call",
                                       static_cast<unsigned long>(core.registers.regs[REG_PC])));
    }
    Expected<CaughtCall> caught = swi.handle(semihost, true);
    if (!caught) {
      semihost.close_all();
      return caught.take_error();
    }
    if (caught->outcome != CatchOutcome::Exited) continue;
    semihost.close_all();
    const CallResult& result = caught->result;
    out.flush();
    if (!result.exit_text.empty()) out.message("RUN: %s\n", result.exit_text.c_str());
    const int shown = shell_status(result.exit_status);
    if (shown != result.exit_status) {
      out.message("RUN: the program's exit status %d is reported as %d (its low 8 bits)\n", result.exit_status, shown);
    }
    return shown;
  }
}

}  // namespace

std::string join_command_line(CommandArgs words) {
  std::string line;
  for (const std::string& word : words) {
    if (!line.empty()) line += ' ';
    const bool plain = !word.empty() && word.find_first_of(" \t\"'") == std::string::npos;
    if (plain) {
      line += word;
    } else {
      const char quote = word.find('"') == std::string::npos ? '"' : '\'';
      line += quote + word + quote;
    }
  }
  return line;
}

int shell_status(int status) { return static_cast<int>(static_cast<unsigned>(status) & 0xFFu); }

Status cmd_run(CommandContext& context, CommandArgs args) {
  Expected<int> status = run_program(context, args);
  if (!status) return status.take_error();
  if (*status != 0) return given_status_error(*status);
  return {};
}

}  // namespace quillox
