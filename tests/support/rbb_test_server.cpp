// A minimal remote_bitbang server for whole-program tests: one TAP that answers
// IDCODE (every other instruction is bypass). It prints its port on the first
// line of its standard output, serves one connection after another, and with
// --record FILE appends every request character it receives to FILE.
//
// --fault makes it a server that fails its client: "close" accepts and closes
// at once, "garbage" answers 'x' to every 'R', "silent" takes requests and
// never answers, "kill:N" kills itself (SIGKILL) once N request characters
// have come, "flood" answers every 'R' with a megabyte of '0's, "drip"
// answers one character every two seconds, and "deaf" accepts and never reads.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "port/parallel_port.h"
#include "support/fake_tap.h"

using namespace quillox;

int main(int argc, char** argv) {
  std::uint32_t idcode = 0x3F0F0F0F;
  const char* record_path = nullptr;
  std::string fault;
  long kill_after = -1;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--idcode") == 0)
      idcode = static_cast<std::uint32_t>(std::strtoul(argv[i + 1], nullptr, 0));
    if (std::strcmp(argv[i], "--record") == 0) record_path = argv[i + 1];
    if (std::strcmp(argv[i], "--fault") == 0) fault = argv[i + 1];
  }
  if (fault.starts_with("kill:")) kill_after = std::strtol(fault.c_str() + 5, nullptr, 10);
  signal(SIGPIPE, SIG_IGN);
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 1) != 0) return 1;
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::printf("%d\n", ntohs(address.sin_port));
  std::fflush(stdout);

  IdcodeDevice device(idcode);
  FakeTap tap(device);
  // The TAP model watches a Wiggler's data register: the requests' pins are
  // put there as the parallel port would carry them.
  PinLevels resets = kPinNtrst | kPinNsrst;
  for (;;) {
    int client = accept(listener, nullptr, nullptr);
    if (client < 0) continue;
    if (fault == "close") {
      close(client);
      continue;
    }
    if (fault == "deaf") {
      // Holds the connection open and reads nothing, until it is stopped.
      for (;;) sleep(60);
    }
    int on = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    long received_total = 0;
    std::FILE* record = record_path != nullptr ? std::fopen(record_path, "a") : nullptr;
    char request[65536];
    bool open = true;
    PinLevels pins = 0;
    while (open) {
      ssize_t received = recv(client, request, sizeof request, 0);
      if (received <= 0) break;
      if (record != nullptr) {
        std::fwrite(request, 1, static_cast<std::size_t>(received), record);
        std::fflush(record);
      }
      received_total += received;
      if (kill_after >= 0 && received_total >= kill_after) raise(SIGKILL);
      std::string answers;
      for (ssize_t i = 0; i < received && open; ++i) {
        const char c = request[i];
        if (c >= '0' && c <= '7') {
          const int bits = c - '0';
          pins = static_cast<PinLevels>(((bits & 4) ? kPinTck : 0) | ((bits & 2) ? kPinTms : 0) |
                                        ((bits & 1) ? kPinTdi : 0));
          tap.on_data_write(data_register_for(kWiggler, static_cast<PinLevels>(pins | resets)));
        } else if (c == 'R') {
          answers += fault == "garbage" ? 'x' : (tap.status_byte() & 0x80) != 0 ? '0' : '1';
        } else if (c == 'r' || c == 's' || c == 't' || c == 'u') {
          const int asserted = c - 'r';  // 2 * TRST + SRST
          resets = static_cast<PinLevels>(((asserted & 2) ? 0 : kPinNtrst) | ((asserted & 1) ? 0 : kPinNsrst));
          tap.on_data_write(data_register_for(kWiggler, static_cast<PinLevels>(pins | resets)));
        } else if (c == 'Q') {
          open = false;
        }
      }
      if (fault == "silent") continue;
      if (fault == "flood" && !answers.empty()) {
        const std::string flood(std::size_t{1} << 20, '0');
        if (send(client, flood.data(), flood.size(), 0) < 0) break;
        continue;
      }
      if (fault == "drip") {
        for (char answer : answers) {
          sleep(2);
          if (send(client, &answer, 1, 0) < 0) break;
        }
        continue;
      }
      if (!answers.empty() && send(client, answers.data(), answers.size(), 0) < 0) break;
    }
    if (record != nullptr) std::fclose(record);
    close(client);
  }
}
