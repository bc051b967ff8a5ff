// quillox-sim: a simulated ARM7TDMI board served over OpenOCD's remote_bitbang protocol.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "board.h"
#include "image_loader.h"
#include "server.h"
#include "sim_log.h"
#include "tap_chain.h"

namespace {

volatile int stop_requested = 0;

extern "C" void request_stop(int) { stop_requested = 1; }

void usage() {
  std::fputs(
      "usage: quillox-sim (--port N | --unix PATH) [--idcode X] [--flash-id X]\n"
      "                  [--never-halt] [-v]\n"
      "                  [--clock HZ] [--still]\n"
      "                  [--image FILE]...\n"
      "                  [--chip NAME] [--uart FILE]\n"
      "                  [--chain ITEM,ITEM,...]   ITEM: chip | bypass:IRLEN |\n"
      "                                            bscan:IRLEN:IDCODE:CELLS[:SEED]\n",
      stderr);
}

bool parse_number(const char* text, unsigned long& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtoul(text, &end, 0);
  return end != text && *end == '\0' && errno == 0 && value <= 0xFFFFFFFFul;
}

}  // namespace

int main(int argc, char** argv) {
  qsim::BoardOptions options;
  qsim::ListenAddress address;
  bool have_address = false;
  std::uint64_t clock_hz = qsim::kDefaultClockHz;
  std::vector<std::string> images;
  std::unique_ptr<qsim::ChainLayout> chain;
  std::string uart_path;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    bool has_value = i + 1 < argc;
    unsigned long number = 0;
    if (arg == "--port" && has_value && parse_number(argv[i + 1], number) && number <= 65535) {
      address.unix_socket = false;
      address.port = static_cast<int>(number);
      have_address = true;
      ++i;
    } else if (arg == "--unix" && has_value) {
      address.unix_socket = true;
      address.path = argv[++i];
      have_address = true;
    } else if (arg == "--idcode" && has_value && parse_number(argv[i + 1], number)) {
      options.idcode = static_cast<std::uint32_t>(number);
      ++i;
    } else if (arg == "--flash-id" && has_value && parse_number(argv[i + 1], number)) {
      options.flash_id = static_cast<std::uint32_t>(number);
      ++i;
    } else if (arg == "--chip" && has_value) {
      options.chip = argv[++i];
      bool known = false;
      for (std::string_view name : qsim::chip_names()) known = known || name == options.chip;
      if (!known) {
        std::string names;
        for (std::string_view name : qsim::chip_names()) names += (names.empty() ? "" : ", ") + std::string(name);
        std::fprintf(stderr, "quillox-sim: unknown chip '%s' (known: %s)\n", options.chip.c_str(), names.c_str());
        return 2;
      }
    } else if (arg == "--uart" && has_value) {
      uart_path = argv[++i];
    } else if (arg == "--image" && has_value) {
      images.push_back(argv[++i]);
    } else if (arg == "--clock" && has_value && parse_number(argv[i + 1], number)) {
      clock_hz = number;
      ++i;
    } else if (arg == "--chain" && has_value) {
      chain = std::make_unique<qsim::ChainLayout>();
      std::string error;
      if (!qsim::parse_chain_spec(argv[++i], *chain, error)) {
        std::fprintf(stderr, "quillox-sim: bad --chain: %s\n", error.c_str());
        usage();
        return 2;
      }
    } else if (arg == "--still") {
      options.still = true;
    } else if (arg == "--never-halt") {
      options.never_halt = true;
    } else if (arg == "-v") {
      qsim::set_verbose(true);
    } else {
      std::fprintf(stderr, "quillox-sim: bad argument '%s'\n", arg.c_str());
      usage();
      return 2;
    }
  }
  if (!have_address) {
    usage();
    return 2;
  }
  struct sigaction action {};
  action.sa_handler = request_stop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  // The serial port's output, unbuffered so that it is seen as the program sends it.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> uart(nullptr, std::fclose);
  if (!uart_path.empty()) {
    uart.reset(std::fopen(uart_path.c_str(), "w"));
    if (!uart) {
      std::fprintf(stderr, "quillox-sim: cannot open %s: %s\n", uart_path.c_str(), std::strerror(errno));
      return 2;
    }
    std::setvbuf(uart.get(), nullptr, _IONBF, 0);
    options.uart = uart.get();
  }
  qsim::Board board(options);
  if (chain) board.set_chain(std::make_unique<qsim::TapChain>(*chain));
  // Images go into memory before the server listens. The core starts at the entry of
  // the last image that has one (an ELF, or a HEX start address record); a later system
  // reset starts it at 0, as on silicon.
  bool have_start = false;
  std::uint32_t start = 0;
  for (const std::string& path : images) {
    qsim::Image image;
    std::string error;
    if (!qsim::load_image_file(path, board.bus(), image, error)) {
      std::fprintf(stderr, "quillox-sim: %s\n", error.c_str());
      return 2;
    }
    if (image.has_entry) {
      have_start = true;
      start = image.entry;
    }
  }
  if (have_start) board.core().system_reset(start);
  return qsim::serve_board(board, address, stop_requested, clock_hz);
}
