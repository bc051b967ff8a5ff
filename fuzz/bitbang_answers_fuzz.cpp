// The remote_bitbang client on any answer stream: a stand-in server in this
// process answers the client's TDO samples with the input bytes, then closes.
// Each sample asked for gets one level, 0 or 1, whatever came back.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "output/output.h"
#include "port/adapter.h"
#include "port/remote_bitbang_port.h"

using namespace quillox;

namespace {

struct Listener {
  std::string path;
  int descriptor = -1;
};

Listener& listener() {
  static Listener server = [] {
    Listener made;
    made.path = (std::filesystem::temp_directory_path() / ("quillox-fuzz-rbb-" + std::to_string(getpid()))).string();
    std::remove(made.path.c_str());
    made.descriptor = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    made.path.copy(address.sun_path, sizeof address.sun_path - 1);
    if (bind(made.descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(made.descriptor, 4) != 0) {
      made.descriptor = -1;
    }
    return made;
  }();
  return server;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096 || listener().descriptor < 0) return 0;
  std::FILE* messages = std::tmpfile();
  if (messages == nullptr) return 0;
  {
    Output out(nullptr, messages);
    Expected<AdapterSpec> adapter = parse_adapter("unix:" + listener().path);
    if (!adapter) __builtin_trap();
    std::unique_ptr<JtagPins> pins = make_remote_bitbang_pins(*adapter, out);
    if (pins->open()) {
      const int server = accept(listener().descriptor, nullptr, nullptr);
      if (server >= 0) {
        // The answers, then the end of the stream; the requests are left unread
        // (a few kilobytes fit the socket buffer).
        if (size > 0 && write(server, data, size) < 0) __builtin_trap();
        shutdown(server, SHUT_WR);
        std::size_t queued = 0;
        for (std::size_t i = 0; i < size + 8; ++i) {
          pins->write(static_cast<PinLevels>((i < size ? data[i] : i) & (kPinCombinations - 1)));
          if (i % 3 != 2) {
            pins->sample_tdo();
            ++queued;
          }
        }
        std::vector<std::uint8_t> answers;
        pins->collect_tdo(answers);
        if (answers.size() != queued) __builtin_trap();
        for (std::uint8_t answer : answers) {
          if (answer > 1) __builtin_trap();
        }
        pins->close();
        ::close(server);
      }
    }
  }
  std::fclose(messages);
  return 0;
}
