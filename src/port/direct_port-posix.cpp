// Direct parallel-port I/O on Linux: ioperm() grants the process access to the
// port's registers (it needs root or CAP_SYS_RAWIO), and inb/outb reach them.
// This is for ports without a ppdev device and for add-in cards named by base.
// Only x86 has I/O ports; elsewhere the open fails.

#include "port/direct_port.h"

#include "base/privileges.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define QUILLOX_HAS_IO_PORTS 1
#endif

namespace quillox {

namespace {

class DirectPort final : public PortIo {
 public:
  int open(std::uint16_t base, std::string& why) override {
    why.clear();
#ifdef QUILLOX_HAS_IO_PORTS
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
      why = text;
      return -1;
    }
    return 0;
#else
    (void)base;
    why = "No I/O ports on this processor; use a /dev/parportN device";
    return -1;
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
