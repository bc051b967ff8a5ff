#include "gdb/command.h"

#include <cstdlib>
#include <string>

#include "gdb/listener.h"

namespace quillox {

namespace {

constexpr int kDefaultPort = 3333;
constexpr long kMaxPort = 65535;

}  // namespace

int cmd_gdb(CommandContext& context, CommandArgs args, const MonitorRunner& monitor) {
  Output& out = context.out();
  int port = kDefaultPort;
  if (!args.empty()) {
    char* end = nullptr;
    const long value = std::strtol(args[0].c_str(), &end, 10);
    if (args[0].empty() || *end != '\0' || value < 0 || value > kMaxPort) {
      out.message("Bad port %s\n", args[0].c_str());
      return -1;
    }
    port = static_cast<int>(value);
  }
  std::string why;
  std::unique_ptr<GdbListener> listener = listen_gdb(port, why);
  if (listener == nullptr) {
    out.message("Cannot listen for GDB on port %d: %s\n", port, why.c_str());
    return -1;
  }
  out.message("Listening for GDB on port %d\n", listener->port());
  // A debug session would fill the disk with the per-bit trace.
  const bool traced = out.trace_enabled();
  out.set_trace_enabled(false);
  GdbServer server(context.session, monitor);
  const int result = server.run(*listener);
  out.set_trace_enabled(traced);
  return result;
}

}  // namespace quillox
