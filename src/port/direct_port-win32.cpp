// Direct parallel-port I/O on Windows: opening the giveio driver's device grants
// the process access to the I/O ports, and the access outlives the handle, which
// is closed at once. The processor's in/out instructions then reach the port.

#include <windows.h>

#include "port/direct_port.h"

namespace quillox {

namespace {

class DirectPort final : public PortIo {
 public:
  // Without the driver there is no reason worth showing: the caller says
  // that the adapter failed.
  Status open(std::uint16_t) override {
    HANDLE device =
        CreateFileA("\\\\.\\giveio", GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (device == INVALID_HANDLE_VALUE) return adapter_error("");
    CloseHandle(device);
    return {};
  }

  void write_byte(std::uint16_t address, std::uint8_t value) override {
    __asm__ __volatile__("outb %0, %1" : : "a"(value), "Nd"(address));
  }

  std::uint8_t read_byte(std::uint16_t address) override {
    std::uint8_t value;
    __asm__ __volatile__("inb %1, %0" : "=a"(value) : "Nd"(address));
    return value;
  }
};

}  // namespace

std::unique_ptr<PortIo> make_direct_port() { return std::make_unique<DirectPort>(); }

}  // namespace quillox
