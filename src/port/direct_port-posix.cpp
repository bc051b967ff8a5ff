// Direct parallel-port I/O on Linux: ioperm() grants the process access to the
// port's registers (it needs root or CAP_SYS_RAWIO), and inb/outb reach them.
// This is for ports without a ppdev device and for add-in cards named by base.
// Only x86 has I/O ports; elsewhere the open fails.

#include "port/direct_port.h"

#include "base/privileges.h"

#include <dirent.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define QUILLOX_HAS_IO_PORTS 1
#endif

namespace quillox {

namespace {

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The bases the parport driver reports, readable by every user: the first
// number of /proc/sys/dev/parport/parportN/base-addr (decimal).
std::vector<std::uint16_t> listed_parport_bases() {
  std::vector<std::uint16_t> bases;
  const char* folder = "/proc/sys/dev/parport";
  DIR* entries = opendir(folder);
  if (entries == nullptr) return bases;
  while (const dirent* entry = readdir(entries)) {
    if (std::strncmp(entry->d_name, "parport", 7) != 0) continue;
    const std::string text = read_text(std::string(folder) + "/" + entry->d_name + "/base-addr");
    const unsigned long base = std::strtoul(text.c_str(), nullptr, 10);
    if (base > 0 && base <= 0xFFFE) bases.push_back(static_cast<std::uint16_t>(base));
  }
  closedir(entries);
  return bases;
}

class DirectPort final : public PortIo {
 public:
  Status open(std::uint16_t base) override {
#ifdef QUILLOX_HAS_IO_PORTS
    // A set-user-ID program holds root aside for obtaining a parallel port,
    // never for any other I/O address a user names: those are refused before
    // root is taken back.
    if (root_kept_aside() && !base_allowed_for_root(base, read_text("/proc/ioports"), listed_parport_bases())) {
      char text[200];
      std::snprintf(text, sizeof text,
                    "Port 0x%X is no parallel port of this system: a set-user-ID quillox takes root's port access "
                    "only for 0x378, 0x278, 0x3BC and the ports the system lists",
                    static_cast<unsigned>(base));
      return adapter_error(text);
    }
    // The data and status registers; the control register is never touched. A
    // set-user-ID root program holds root for this call only and gives it up
    // for good straight after: the access granted by ioperm stays with the process.
    int granted = 0;
    int error = 0;
    {
      RootForPort root;
      granted = ioperm(base, 2, 1);
      error = errno;
    }
    if (granted != 0) {
      char text[160];
      std::snprintf(
          text, sizeof text,
          "No access to I/O ports 0x%X-0x%X: %s; direct port I/O needs root (a /dev/parportN device does not)",
          static_cast<unsigned>(base), static_cast<unsigned>(base + 1), std::strerror(error));
      return adapter_error(text);
    }
    return {};
#else
    (void)base;
    return adapter_error("No I/O ports on this processor; use a /dev/parportN device");
#endif
  }

  void write_byte(std::uint16_t address, std::uint8_t value) override {
#ifdef QUILLOX_HAS_IO_PORTS
    outb(value, address);
#else
    (void)address;
    (void)value;
#endif
  }

  std::uint8_t read_byte(std::uint16_t address) override {
#ifdef QUILLOX_HAS_IO_PORTS
    return inb(address);
#else
    (void)address;
    return 0xFF;
#endif
  }
};

}  // namespace

std::unique_ptr<PortIo> make_direct_port() { return std::make_unique<DirectPort>(); }

}  // namespace quillox
