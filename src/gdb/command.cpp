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

Status cmd_gdb(CommandContext& context, CommandArgs args, const MonitorRunner& monitor) {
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
      if (endpoint.unix_path.empty()) return command_error("Bad socket path " + word);
      continue;
    }
    char* end = nullptr;
    const long value = std::strtol(word.c_str(), &end, 10);
    if (word.empty() || *end != '\0' || value < 0 || value > kMaxPort) return command_error("Bad port " + word);
    endpoint.port = static_cast<int>(value);
  }
  // A batch file run by `monitor` may hold a GDB command of its own.
  if (context.gdb_serving) return command_error("GDB is already serving");
  const RefusalLog refused = [&out](const std::string& what) { out.message("%s\n", what.c_str()); };
  Expected<std::unique_ptr<GdbListener>> listening = listen_gdb(endpoint, refused);
  if (!listening) {
    const std::string& why = listening.error().message;
    if (endpoint.unix_path.empty()) {
      return command_error("Cannot listen for GDB on port " + std::to_string(endpoint.port) + ": " + why);
    }
    return command_error("Cannot listen for GDB on unix:" + endpoint.unix_path + ": " + why);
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
  // The server has said why it stopped serving; its status (-1, or 3 when the
  // board's link could not be opened again) is the command's.
  if (result != 0) return given_status_error(result);
  return {};
}

}  // namespace quillox
