// Direct parallel-port I/O on Linux: ioperm() grants the process access to the
// port's registers (it needs root or CAP_SYS_RAWIO), and inb/outb reach them.
// Only x86 has I/O ports; elsewhere the open fails.

#include "port/direct_port.h"

#include "base/privileges.h"

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define QUILLOX_HAS_IO_PORTS 1
#endif

namespace {

class DirectPort final : public PortIo {
 public:
  int open(std::uint16_t base, std::string& why) override {
    why.clear();
#ifdef QUILLOX_HAS_IO_PORTS
    // Data, status and control registers. A set-user-ID root program holds root
    // for this call only and gives it up for good straight after: the access
    // granted by ioperm stays with the process.
    RootForPort root;
    return ioperm(base, 3, 1) == 0 ? 0 : -1;
#else
    (void)base;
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
