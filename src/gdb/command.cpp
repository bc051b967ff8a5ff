#include "gdb/command.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "base/text.h"
#include "gdb/listener.h"

namespace quillox {

namespace {

constexpr int kDefaultPort = 3333;
constexpr long kMaxPort = 65535;
constexpr std::string_view kUnixPrefix = "unix:";
// The word that opens the server to every local user.
constexpr std::string_view kAnyLocal = "ANY-LOCAL";

}  // namespace

int cmd_gdb(CommandContext& context, CommandArgs args, const MonitorRunner& monitor) {
  Output& out = context.out();
  GdbEndpoint endpoint;
  endpoint.port = kDefaultPort;
  bool placed = false;
  for (const std::string& word : args) {
    if (equal_ignoring_case(word, kAnyLocal)) {
      endpoint.any_local_user = true;
      continue;
    }
    if (placed) continue;  // words after the place are not read, as before
    placed = true;
    if (word.rfind(kUnixPrefix, 0) == 0) {
      endpoint.unix_path = word.substr(kUnixPrefix.size());
      if (endpoint.unix_path.empty()) {
        out.message("Bad socket path %s\n", word.c_str());
        return -1;
      }
      continue;
    }
    char* end = nullptr;
    const long value = std::strtol(word.c_str(), &end, 10);
    if (word.empty() || *end != '\0' || value < 0 || value > kMaxPort) {
      out.message("Bad port %s\n", word.c_str());
      return -1;
    }
    endpoint.port = static_cast<int>(value);
  }
  // A batch file run by `monitor` may hold a GDB command of its own.
  if (context.gdb_serving) {
    out.message("GDB is already serving\n");
    return -1;
  }
  const RefusalLog refused = [&out](const std::string& what) { out.message("%s\n", what.c_str()); };
  Expected<std::unique_ptr<GdbListener>> listening = listen_gdb(endpoint, refused);
  if (!listening) {
    const char* why = listening.error().message.c_str();
    if (endpoint.unix_path.empty()) {
      out.message("Cannot listen for GDB on port %d: %s\n", endpoint.port, why);
    } else {
      out.message("Cannot listen for GDB on unix:%s: %s\n", endpoint.unix_path.c_str(), why);
    }
    return -1;
  }
  std::unique_ptr<GdbListener> listener = std::move(*listening);
  if (endpoint.unix_path.empty()) {
    out.message("Listening for GDB on port %d\n", listener->port());
  } else {
    out.message("Listening for GDB on unix:%s\n", endpoint.unix_path.c_str());
  }
  if (endpoint.any_local_user) out.message("GDB server open to every local user\n");
  // A debug session would fill the disk with the per-bit trace.
  const bool traced = out.trace_enabled();
  out.set_trace_enabled(false);
  GdbServer server(context.session, monitor);
  server.set_open_to_other_users(endpoint.any_local_user);
  server.set_semihosting_settings(context.semihosting);
  context.gdb_serving = true;
  const int result = server.run(*listener);
  context.gdb_serving = false;
  out.set_trace_enabled(traced);
  return result;
}

}  // namespace quillox
